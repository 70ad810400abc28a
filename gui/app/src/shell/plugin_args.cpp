/*
 * Reads typed members from a plugin call's arguments and words the rejection when one does not
 * fit. The readers share one path: member treats null as absent, required turns absence into a
 * failure, and the typed reader adds its own type check. The optional readers test for absence
 * first and then hand over to the required ones, so a present member of the wrong type still
 * fails.
 */
#include "shell/plugin_args.hpp"

#include <fmt/format.h>

#include <limits>

#include "error_stack/result.hpp"
#include "json/read_error.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"

namespace razuvod::app::shell {

ArgsResult<PluginArgs> PluginArgs::of(std::string_view command, const json::Tree& args) {
    if (!args.is_object()) {
        return std::unexpected(
            fmt::format("invalid args for command `{}`: {}", command,
                        json::invalid_type(json::describe_value(args), "an object").message));
    }
    return PluginArgs(command, args);
}

const json::Tree* PluginArgs::member(std::string_view key) const {
    const auto found = args_.find(key);
    // The end test must come first, since the end iterator cannot be dereferenced. The pointer
    // returned leads into the caller's tree, not to a copy.
    return found == args_.end() || found->is_null() ? nullptr : &*found;
}

ArgsResult<const json::Tree*> PluginArgs::required(std::string_view key) const {
    const json::Tree* value = member(key);
    if (value == nullptr) {
        return std::unexpected(
            invalid(key, fmt::format("command {} missing required key {}", command_, key)));
    }
    return value;
}

std::string PluginArgs::invalid(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

ArgsResult<std::string> PluginArgs::text(std::string_view key) const {
    auto read = json::read_string(*RZ_TRY(required(key)));
    if (!read) {
        return std::unexpected(invalid(key, read.error().message));
    }
    return std::move(*read);
}

ArgsResult<std::optional<std::string>> PluginArgs::optional_text(std::string_view key) const {
    // Only absence or null gives none here; an empty string is a present value and is returned as
    // such.
    if (member(key) == nullptr) {
        return std::nullopt;
    }
    return RZ_TRY(text(key));
}

ArgsResult<bool> PluginArgs::flag(std::string_view key) const {
    auto read = json::read_bool(*RZ_TRY(required(key)));
    if (!read) {
        return std::unexpected(invalid(key, read.error().message));
    }
    return *read;
}

ArgsResult<std::optional<bool>> PluginArgs::optional_flag(std::string_view key) const {
    if (member(key) == nullptr) {
        return std::nullopt;
    }
    return RZ_TRY(flag(key));
}

ArgsResult<std::int32_t> PluginArgs::i32(std::string_view key) const {
    const json::Tree& value = *RZ_TRY(required(key));
    // A number written with a fraction, even 3.0, is stored as floating point and is rejected here
    // as the wrong type.
    if (!value.is_number_integer()) {
        return std::unexpected(
            invalid(key, json::invalid_type(json::describe_value(value), "i32").message));
    }
    // The value is read in 64 bits so the range can be tested before narrowing: 3000000000 is a
    // whole number but exceeds 2147483647, so it fails as an invalid value, not an invalid type.
    const auto read = json::read_i64(value);
    if (!read || *read < std::numeric_limits<std::int32_t>::min() ||
        *read > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(
            invalid(key, json::invalid_value(json::describe_value(value), "i32").message));
    }
    return static_cast<std::int32_t>(*read);
}

}  // namespace razuvod::app::shell
