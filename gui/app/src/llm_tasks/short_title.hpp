#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace razuvod::app::llm_tasks {

// The model's answer made into a one-line title: white space collapsed to single spaces, cut
// before the first "。" (else the first "、"), at most 24 characters, and without white space,
// "、", "。", "・", dashes or spaces at either end. None when nothing is left.
std::optional<std::string> make_short_title(std::string_view answer);

}  // namespace razuvod::app::llm_tasks
