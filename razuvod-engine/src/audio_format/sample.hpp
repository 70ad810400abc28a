#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine {

// The sample type of the source audio.
enum class AudioFormat : std::uint8_t { U8, U16, U32, S8, S16, S32, F16, F32 };

// The name ("U8" ... "F32"): the display and the debug form.
std::string_view to_string(AudioFormat format);

// The name as a JSON string.
void write_json(json::Writer& writer, AudioFormat format);
void to_json(json::Tree& tree, AudioFormat format);
// The debug form: the name.
void write_debug(std::string& out, AudioFormat format);

// The entry "razuvod_engine::audio::sample::AudioFormat": an enumeration of unit variants.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<AudioFormat>);

// The description of an audio stream or chunk.
struct AudioSpec {
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t bits_per_sample = 0;
    AudioFormat sample_format = AudioFormat::F32;

    bool operator==(const AudioSpec&) const = default;

    // The entry "razuvod_engine::audio::sample::AudioSpec": a record whose fields are written
    // in camel case.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// "2 channels, 48000 Hz, 32 bits per sample, F32"
void write_text(std::string& out, const AudioSpec& spec);
std::string to_string(const AudioSpec& spec);
// AudioSpec { channels: 2, sample_rate: 48000, bits_per_sample: 32, sample_format: F32 }
void write_debug(std::string& out, const AudioSpec& spec);

// {"channels":2,"sampleRate":48000,"bitsPerSample":32,"sampleFormat":"F32"}
void write_json(json::Writer& writer, const AudioSpec& spec);
void to_json(json::Tree& tree, const AudioSpec& spec);

}  // namespace razuvod::engine
