/*
 * Maps each audio encoder to its text form and lists the choices.
 */
#include "save/audio/audio_encoder.hpp"

namespace razuvod::engine {

std::string_view audio_encoder_text(AudioEncoder encoder) {
    switch (encoder) {
        case AudioEncoder::Wav:
            return "wav";
        case AudioEncoder::Ogg:
            return "ogg";
        case AudioEncoder::M4a:
            return "m4a";
    }
    // Reached only by a value outside the enumerators, such as a cast 3.
    return "wav";
}

std::span<const AudioEncoder> audio_encoder_availables() {
    static constexpr std::array<AudioEncoder, 3> kAll = {AudioEncoder::Wav, AudioEncoder::Ogg,
                                                         AudioEncoder::M4a};
    // Static storage keeps the returned span valid.
    return kAll;
}

}  // namespace razuvod::engine
