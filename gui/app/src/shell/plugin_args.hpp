#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/tree_fwd.hpp"

namespace razuvod::app::shell {

// A plugin call's arguments as read, or the text a malformed call is rejected with, worded as
// the command table words its decoding failures: "invalid args `held` for command
// `plugin:window|hold_close`: invalid type: string \"yes\", expected a boolean".
template <class T>
using ArgsResult = std::expected<T, std::string>;

// The arguments the page sent with one plugin call, each member read with a check of its type.
// A member that is null counts as absent. Refers to the command name and the arguments it was
// made from, which must outlive it.
class PluginArgs {
  public:
    // Fails unless `args` is an object.
    static ArgsResult<PluginArgs> of(std::string_view command, const json::Tree& args);

    ArgsResult<std::string> text(std::string_view key) const;
    ArgsResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ArgsResult<bool> flag(std::string_view key) const;
    ArgsResult<std::optional<bool>> optional_flag(std::string_view key) const;
    // A whole number within the signed 32-bit range.
    ArgsResult<std::int32_t> i32(std::string_view key) const;
    // The member as it is, for a reader of its own; null when absent.
    const json::Tree* member(std::string_view key) const;

  private:
    PluginArgs(std::string_view command, const json::Tree& args) : command_(command), args_(args) {}

    // The member, or the missing-key failure.
    ArgsResult<const json::Tree*> required(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view reason) const;

    std::string_view command_;
    const json::Tree& args_;
};

}  // namespace razuvod::app::shell
