#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the audio decoders.
inline constexpr std::string_view DECODER_LOG_TARGET = "razuvod_engine::audio::decoder";

}  // namespace razuvod::engine
