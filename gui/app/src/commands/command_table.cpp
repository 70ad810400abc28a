/*
 * Finds commands by name and runs them in place or on the blocking pool. The constructor groups
 * the entries by name length into an index, which find scans and dispatch relies on. Detached
 * tasks share a running count that wait_for_detached watches.
 */
#include "commands/command_table.hpp"

#include <cstring>
#include <utility>

#include "runtime/blocking.hpp"
#include "runtime/panic.hpp"
#include "runtime/wait_for_zero.hpp"

namespace razuvod::app::commands {

namespace {

// tail_of reads 8 bytes back from the end, so a shorter name would be read before its start.
static_assert(MIN_NAME_LENGTH >= sizeof(std::uint64_t));

// The last 8 bytes of a name of at least MIN_NAME_LENGTH bytes.
std::uint64_t tail_of(std::string_view name) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, name.data() + name.size() - sizeof tail, sizeof tail);
    return tail;
}

}  // namespace

// A counting sort by name length. Positions are stored in 16 bits, which bounds the number of
// entries.
CommandTable::CommandTable(std::span<const CommandEntry> entries) : entries_(entries) {
    std::array<std::uint16_t, MAX_NAME_LENGTH + 1> counts{};
    for (const CommandEntry& entry : entries_) {
        if (entry.name.size() < MIN_NAME_LENGTH || entry.name.size() > MAX_NAME_LENGTH) {
            rt::fatal("command name outside 10 to 51 bytes");
        }
        ++counts[entry.name.size()];
    }
    // Running totals give each length its start: with two names of 10 bytes and three of 12,
    // first_[11] and first_[12] are 2 and first_[13] is 5.
    for (std::size_t length = 0; length <= MAX_NAME_LENGTH; ++length) {
        first_[length + 1] = static_cast<std::uint16_t>(first_[length] + counts[length]);
    }
    by_length_.resize(entries_.size());
    std::array<std::uint16_t, MAX_NAME_LENGTH + 1> next{};
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::size_t length = entries_[i].name.size();
        // Entries of one length keep their registration order; in that example the third 12-byte
        // name lands at 2 + 2 = 4.
        by_length_[first_[length] + next[length]++] = {tail_of(entries_[i].name),
                                                       static_cast<std::uint16_t>(i)};
    }
    // For a repeated name, find returns the earlier entry, so the later one fails this address
    // check.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (find(entries_[i].name) != &entries_[i]) {
            rt::fatal("command name registered twice");
        }
    }
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
    const std::size_t length = name.size();
    if (length < MIN_NAME_LENGTH || length > MAX_NAME_LENGTH) {
        return nullptr;
    }
    const std::uint64_t tail = tail_of(name);
    for (std::size_t i = first_[length]; i < first_[length + 1]; ++i) {
        const Candidate& candidate = by_length_[i];
        if (candidate.tail != tail) {
            continue;
        }
        const CommandEntry& entry = entries_[candidate.entry];
        // The last 8 bytes already matched, so only those before them are compared.
        if (std::memcmp(entry.name.data(), name.data(), length - sizeof tail) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// Nothing is moved from the invocation until the name is found, so a false return leaves it whole.
bool CommandTable::dispatch(Invocation& invocation) const {
    const CommandEntry* entry = find(invocation.name);
    if (entry == nullptr) {
        return false;
    }
    if (entry->style == Style::InPlace) {
        entry->run(std::move(invocation));
        return true;
    }
    // Detached: dropping the handle leaves the task running; it answers the call itself.
    detached_.modify([](std::size_t& running) { ++running; });
    // The count is raised before the spawn, so a wait begun right after dispatch cannot miss a
    // task still queued.
    rt::spawn_blocking(
        [run = entry->run, call = std::move(invocation), running = detached_]() mutable {
            // A destructor lowers the count, so it also drops when run throws.
            struct Leaving {
                rt::WatchSender<std::size_t>& running;
                ~Leaving() {
                    running.modify([](std::size_t& count) { --count; });
                }
            } leaving{running};
            run(std::move(call));
        });
    return true;
}

// Only Task commands are counted; in-place ones run within dispatch itself.
bool CommandTable::wait_for_detached(const rt::Clock& clock, rt::Duration timeout) const {
    rt::WatchReceiver<std::size_t> running = detached_.subscribe();
    return rt::wait_for_zero(running, clock, timeout);
}

}  // namespace razuvod::app::commands
