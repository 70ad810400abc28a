#pragma once

#include <string_view>

#include "json/read_error.hpp"
#include "settings/engine_settings.hpp"

namespace razuvod::app::detail {

// Reads the record straight from the text of "settings.json", for text the tree reader
// refuses: an object's keys in file order into `absent_key_record`, a repeated key failing,
// the values of unknown keys skipped without being interpreted (a number out of range there is
// no failure), and a field whose value cannot be taken whole (such a number) left empty with a
// log line; an array by position. Broken syntax and other top-level values fail.
json::ReadResult<EngineSettings> read_settings_directly(std::string_view text,
                                                        EngineSettings absent_key_record);

}  // namespace razuvod::app::detail
