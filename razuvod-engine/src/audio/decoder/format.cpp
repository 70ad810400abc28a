/*
 * Maps file extensions to input formats by a linear search of a small table, ignoring ASCII case,
 * and lists the supported extensions.
 */
#include "audio/decoder/format.hpp"

#include <array>
#include <string>
#include <utility>

namespace razuvod::engine {
namespace {

// Names are stored in lower case without a dot: "MP3" is lowered and found, while ".mp3" and an
// empty string give no format.
constexpr std::array<std::pair<std::string_view, DecodableFormat>, 8> kTable{{
    {"wav", DecodableFormat::Wav},
    {"wave", DecodableFormat::Wav},
    {"mp3", DecodableFormat::Mp3},
    {"ogg", DecodableFormat::Ogg},
    {"aac", DecodableFormat::Aac},
    {"mp4", DecodableFormat::Mp4},
    {"m4a", DecodableFormat::Mp4},
    {"mov", DecodableFormat::Mp4},
}};

// Repeats the names of kTable in the same order; an extension added to one must be added to the
// other.
constexpr std::array<std::string_view, 8> kExtensions{"wav", "wave", "mp3", "ogg",
                                                      "aac", "mp4",  "m4a", "mov"};

}  // namespace

std::optional<DecodableFormat> decodable_format_from_extension(std::string_view extension) {
    // Every known extension is ASCII, so ASCII lower-casing decides a match exactly as full
    // Unicode lower-casing would.
    std::string lower(extension);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [name, format] : kTable) {
        if (name == lower)
            return format;
    }
    return std::nullopt;
}

std::span<const std::string_view> get_supported_extensions() {
    return kExtensions;
}

}  // namespace razuvod::engine
