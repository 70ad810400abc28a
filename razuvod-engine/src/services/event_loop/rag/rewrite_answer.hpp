#pragma once

#include <string>
#include <string_view>

namespace razuvod::engine {

// The search question in a rewriter's answer: its first line (without a CR before the line
// feed), trimmed of white space, then of every straight quote and corner bracket (" ' 「 」) at
// either end, then of white space again. Empty when nothing is left.
std::string clean_rewrite_answer(std::string_view answer);

}  // namespace razuvod::engine
