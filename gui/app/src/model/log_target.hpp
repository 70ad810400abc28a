#pragma once

#include <string_view>

namespace razuvod::app::model {

// The log target of the model download, verification and removal.
inline constexpr std::string_view LOG_TARGET = "razuvod_lib::model";

}  // namespace razuvod::app::model
