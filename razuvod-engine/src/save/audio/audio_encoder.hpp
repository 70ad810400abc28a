#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace razuvod::engine {

// The format of a recording's audio file. The text form is also the file's extension.
enum class AudioEncoder : std::uint8_t { Wav = 0, Ogg = 1, M4a = 2 };

// "wav", "ogg" or "m4a".
std::string_view audio_encoder_text(AudioEncoder encoder);

// Every encoder the user can choose, in the order Wav, Ogg, M4a.
std::span<const AudioEncoder> audio_encoder_availables();

}  // namespace razuvod::engine
