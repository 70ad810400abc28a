#pragma once

// The common variables of the prompt templates: `text`, `prev_sentence`, `app.version` and
// `now.local_ymd` / `now.local_hms`.

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "json/tree_fwd.hpp"

namespace razuvod::engine::llm {

// One reading of the local wall clock, broken down in the system's time zone.
using LocalClock = std::function<std::tm()>;

// The current local time (localtime_r of the system clock).
std::tm read_local_clock();

// The context map: `text` and `prev_sentence` (the empty text when absent), `app` with
// `version`, and `now` with `local_ymd` ("%Y-%m-%d") and `local_hms` ("%H:%M:%S"), both from
// one reading of `clock`, so a rendering just before midnight never pairs the new date with
// the old time. Never fails.
json::Tree build_common_ctx(std::optional<std::string> text,
                            std::optional<std::string> prev_sentence,
                            const LocalClock& clock = read_local_clock);

}  // namespace razuvod::engine::llm
