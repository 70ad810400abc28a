#pragma once

#include <string_view>

namespace razuvod::engine {

// The engine's version text, a build constant.
inline constexpr std::string_view ENGINE_VERSION = "1.4.0";

}  // namespace razuvod::engine
