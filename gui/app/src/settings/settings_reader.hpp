#pragma once

#include <string_view>

#include "json/read_error.hpp"
#include "settings/engine_settings.hpp"

namespace razuvod::app::detail {

// What the text of "settings.json" holds: the record (without `settings_path`), and whether
// the file is to be rewritten because it held legacy keys or an unusable translation target.
struct SettingsText {
    EngineSettings settings;
    bool rewrite = false;
};

// Reads the text as EngineSettings::load reads the file's (settings/settings_reader.cpp).
json::ReadResult<SettingsText> read_settings_text(std::string_view text);

}  // namespace razuvod::app::detail
