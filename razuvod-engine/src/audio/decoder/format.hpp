#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace razuvod::engine {

// The input formats the file decoder can read; chosen by file extension only.
enum class DecodableFormat { Wav, Mp3, Ogg, Aac, Mp4 };

// Lower-cases `extension` and looks it up in the extension table; none when unknown.
std::optional<DecodableFormat> decodable_format_from_extension(std::string_view extension);

// "wav", "wave", "mp3", "ogg", "aac", "mp4", "m4a", "mov", in this order.
std::span<const std::string_view> get_supported_extensions();

}  // namespace razuvod::engine
