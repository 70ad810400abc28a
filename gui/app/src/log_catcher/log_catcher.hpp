#pragma once

// The front-end's console messages in the application's log: the plugin "log" with its one
// command "log". Each call becomes one event of the target "razuvod::webview:log_catcher" with
// the page's file and line 79; the level filter decides whether it is written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_types.hpp"
#include "commands/invocation.hpp"
#include "json/json_form.hpp"

namespace razuvod::app::webview_log_catcher {

inline constexpr std::string_view PLUGIN_NAME = "log";
inline constexpr std::string_view COMMAND_NAME = "log";
inline constexpr std::string_view TARGET = "razuvod::webview:log_catcher";
inline constexpr std::uint32_t LINE = 79;

// 1 trace, 2 debug, 3 info, 4 warn, 5 error.
enum class LogLevel : std::uint16_t { Trace = 1, Debug, Info, Warn, Error };

// A number from 1 to 5; another number fails with "invalid value: {n}, expected one of: 1, 2,
// 3, 4, 5".
json::ReadResult<LogLevel> read_json(const json::Tree& value, json::As<LogLevel>);

// The page's key-value pairs: accepted, not written.
struct KeyValues {
    std::map<std::string, std::string> pairs;
};
json::ReadResult<KeyValues> read_json(const json::Tree& value, json::As<KeyValues>);

// Emits the event: the message and the file with their control characters escaped, so a page
// cannot forge log lines. `location`, `line` and `key_values` are accepted and not used.
commands::Unit log(LogLevel level, std::string message, std::optional<std::string> location,
                   std::optional<std::string> file, std::optional<std::uint32_t> line,
                   std::optional<KeyValues> key_values);

// The plugin's command handler: runs "log" and answers it with null (or an argument error);
// declines any other command with false, leaving the invocation untouched.
bool handle(std::string_view command, Invocation& invocation);

// `text` with each control character written as an escape: \n, \r, \t, else \u{XX}.
std::string escape_control_characters(std::string_view text);

}  // namespace razuvod::app::webview_log_catcher
