/*
 * Turns a log call of the page into an event of the application's log. `handle` picks the command
 * by name and passes the invocation to run_command with LogRow, whose parameter list names the
 * arguments and their types. The two read_json overloads decode the level and the key-value pairs,
 * and `log` then filters, escapes and emits. A call whose level is filtered out still succeeds.
 */
#include "log_catcher/log_catcher.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "commands/wrapper.hpp"
#include "log/event.hpp"
#include "log/logger.hpp"

namespace razuvod::app::webview_log_catcher {

namespace {

using commands::Arg;
using commands::Opt;

// The command as a row of its own, decoded and answered like the table's commands.
struct LogRow {
    static constexpr std::string_view name = COMMAND_NAME;
    static constexpr commands::Style style = commands::Style::InPlace;
    static constexpr commands::ResultKind result_kind = commands::ResultKind::Plain;
    using Result = commands::Unit;
    static constexpr commands::Owner owner = commands::Owner::Settings;
    static constexpr commands::BodyState body_state = commands::BodyState::Wired;
    static constexpr std::string_view doc = "";
    using Params =
        commands::ParamList<Arg<"level", LogLevel>, Arg<"message", std::string>,
                            Arg<"location", Opt<std::string>>, Arg<"file", Opt<std::string>>,
                            Arg<"line", Opt<std::uint32_t>>, Arg<"key_values", Opt<KeyValues>>>;
    // `log` means the function here, while in `log::Level` it means the namespace, because a name
    // before `::` is looked up among namespaces and types only.
    static constexpr auto body = &log;
};

// Error leaves the switch and shares the last return, so a value outside the enumeration would
// also be logged as an error. Without a default case the compiler can warn when a new level is not
// handled.
log::Level level_of(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return log::Level::Trace;
        case LogLevel::Debug:
            return log::Level::Debug;
        case LogLevel::Info:
            return log::Level::Info;
        case LogLevel::Warn:
            return log::Level::Warn;
        case LogLevel::Error:
            break;
    }
    return log::Level::Error;
}

}  // namespace

json::ReadResult<LogLevel> read_json(const json::Tree& value, json::As<LogLevel>) {
    const std::uint16_t number = RZ_TRY(json::read_u16(value));
    // The range check comes before the cast so that the result is one of the named levels: 4
    // becomes Warn, while 0 and 6 are refused.
    if (number < 1 || number > 5) {
        return std::unexpected(json::ReadError(
            json::ReadErrorKind::InvalidValue,
            fmt::format("invalid value: {}, expected one of: 1, 2, 3, 4, 5", number)));
    }
    return static_cast<LogLevel>(number);
}

json::ReadResult<KeyValues> read_json(const json::Tree& value, json::As<KeyValues>) {
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "a map"));
    }
    KeyValues key_values;
    for (const auto& [key, member] : value.items()) {
        // One member that is not a string fails the whole map, although the pairs are not written
        // anywhere later.
        key_values.pairs.emplace(key, RZ_TRY(json::read_string(member)));
    }
    return key_values;
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed, and then the bytes of non-ASCII UTF-8 text would be negative
        // and pass the `< 0x20` test. As unsigned values they are 0x80 or more and are copied
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

commands::Unit log(LogLevel level, std::string message, std::optional<std::string> /*location*/,
                   std::optional<std::string> file, std::optional<std::uint32_t> /*line*/,
                   std::optional<KeyValues> /*key_values*/) {
    const log::Level log_level = level_of(level);
    // Asked before the escaping, so a filtered message costs no string work.
    if (!log::enabled(log_level, TARGET)) {
        return {};
    }
    // A named local that outlives the emit call, so the text stays valid even if the event only
    // refers to it.
    const std::string escaped_file = file ? escape_control_characters(*file) : std::string();
    log::Event event;
    event.level = log_level;
    event.target = TARGET;
    event.message = escape_control_characters(message);
    event.file = escaped_file;
    event.line = LINE;
    event.time = std::chrono::system_clock::now();
    log::emit(event);
    return {};
}

bool handle(std::string_view command, Invocation& invocation) {
    if (command != COMMAND_NAME) {
        return false;
    }
    // The invocation is given away only once the name has matched. True means the command was
    // taken, not that its arguments were good.
    commands::run_command<LogRow>(std::move(invocation));
    return true;
}

}  // namespace razuvod::app::webview_log_catcher
