#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "commands/command_row.hpp"
#include "commands/invocation.hpp"
#include "runtime/clock.hpp"
#include "runtime/watch.hpp"

namespace razuvod::app::commands {

// A parameter as the table describes it.
struct ParamInfo {
    ParamKind kind;
    std::string_view name;  // declared, snake_case
    std::string_view key;   // in the payload, camelCase
};

// One command of a table: what it is and its wrapper.
struct CommandEntry {
    std::string_view name;
    Style style;
    ResultKind result_kind;
    Owner owner;
    BodyState body_state;
    std::string_view doc;
    std::span<const ParamInfo> params;
    // Takes the managed values, decodes the arguments, runs the body and answers.
    void (*run)(Invocation invocation);
};

// Command names are 10 to 51 bytes long.
inline constexpr std::size_t MIN_NAME_LENGTH = 10;
inline constexpr std::size_t MAX_NAME_LENGTH = 51;

// The dispatcher over a list of commands: a name is matched by its length, then against the
// names of that length only, their last 8 bytes first and the rest byte by byte, without
// hashing or allocating.
class CommandTable {
  public:
    // Entries in registration order; names are unique and 10 to 51 bytes long.
    explicit CommandTable(std::span<const CommandEntry> entries);

    // The command named exactly `name`, or null.
    const CommandEntry* find(std::string_view name) const noexcept;

    // A name in the table: runs the command and returns true; the invocation is moved from.
    // In place, the call is answered before the return; a task is started detached on the
    // blocking pool and answers later. A name not in the table: returns false and leaves the
    // invocation untouched, for the host to reject.
    bool dispatch(Invocation& invocation) const;

    // Waits, at most `timeout` on `clock`, until no task started by dispatch is still running;
    // true when none is. The shell calls it before it goes away, so that a late command never
    // uses it.
    bool wait_for_detached(const rt::Clock& clock, rt::Duration timeout) const;

    std::span<const CommandEntry> entries() const noexcept { return entries_; }

  private:
    // An entry with the last 8 bytes of its name, which tell most names of one length apart
    // (their beginnings share family prefixes such as "settings_").
    struct Candidate {
        std::uint64_t tail;
        std::uint16_t entry;
    };

    std::span<const CommandEntry> entries_;
    // The entries grouped by name length; the names of length n are by_length_[first_[n]] to
    // by_length_[first_[n + 1]] (exclusive).
    std::vector<Candidate> by_length_;
    std::array<std::uint16_t, MAX_NAME_LENGTH + 2> first_{};
    // How many detached tasks are running.
    mutable rt::WatchSender<std::size_t> detached_ = rt::Watch<std::size_t>(0).sender;
};

// The application's table: the 205 commands of commands/command_list.def.
const CommandTable& command_table();

}  // namespace razuvod::app::commands
