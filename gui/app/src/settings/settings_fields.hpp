#pragma once

// The fields of "settings.json" as its reader and writer share them: one entry per member of
// EngineSettings, in the order of the file. Include from the settings' .cpp files only.

#include <array>
#include <string_view>

#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"
#include "settings/engine_settings.hpp"

namespace razuvod::json {
class Writer;
}

namespace razuvod::app::detail {

struct SettingsField {
    std::string_view key;
    // Reads a value taken whole into its member. A value that does not fit gives the member
    // its type's empty value and an error log line; only the glossary group ids fail.
    json::ReadResult<void> (*read)(EngineSettings& settings, const json::Tree& value);
    // Sets the member for a value that could not even be taken (`error` says why), with an
    // error log line; only the glossary group ids fail.
    json::ReadResult<void> (*read_untakeable)(EngineSettings& settings,
                                              const json::ReadError& error);
    // Writes the key and the value; an absent `send_diagnosis` writes nothing.
    void (*write)(json::Writer& writer, std::string_view key, const EngineSettings& settings);
};

inline constexpr std::size_t SETTINGS_FIELD_COUNT = 25;

extern const std::array<SettingsField, SETTINGS_FIELD_COUNT> SETTINGS_FIELDS;

// What the readers' errors say they expected.
inline constexpr std::string_view EXPECTED_RECORD = "struct EngineSettings";
inline constexpr std::string_view EXPECTED_ELEMENTS = "struct EngineSettings with 25 elements";

// The word the tolerant reader's log line names the value it ignored with.
inline constexpr std::string_view IGNORED_VALUE_MARKER = "IgnoredAny";

}  // namespace razuvod::app::detail
