#pragma once

#include <string_view>

namespace razuvod::app::transcript {

// The module path of the history's and the content search's types.
inline constexpr std::string_view TRANSCRIPT_MODULE = "razuvod_lib::transcript";

}  // namespace razuvod::app::transcript
