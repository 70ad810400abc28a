/*
 * Walks the RIFF chunks of the WAV fixture in memory and turns its 16-bit samples into floats for
 * the recogniser tests. The format chunk has to come before the data chunk: the samples are
 * returned at the first data chunk that follows an accepted format, and a data chunk met earlier
 * is passed over. A file that ends without such a pair gives an empty vector, which the callers
 * have to check.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "test_paths.hpp"

namespace razuvod::engine::testing {

inline const std::string WHISPER_MODEL = RAZUVOD_FIXTURES_DIR "/whisper_tiny.bin";
inline const std::string SPEECH_WAV = RAZUVOD_FIXTURES_DIR "/speech.wav";

// The samples of the fixture clip (16 kHz mono signed 16-bit PCM) scaled to [-1, 1); empty when
// the file has another form.
inline std::vector<float> read_speech_clip(const std::string& path = SPEECH_WAV) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const auto u16 = [&](std::size_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) {
        return {};
    }
    bool pcm16_mono_16k = false;
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        const std::size_t size = u32(pos + 4);
        // Compares with what is left after the 8-byte header. The loop condition guarantees that
        // header, so the subtraction can't wrap, and a size running past the end stops the walk
        // before any of it is read.
        if (size > bytes.size() - pos - 8) {
            break;
        }
        if (bytes.compare(pos, 4, "fmt ") == 0 && size >= 16) {
            pcm16_mono_16k = u16(pos + 8) == 1 && u16(pos + 10) == 1 && u32(pos + 12) == 16000 &&
                             u16(pos + 22) == 16;
        } else if (bytes.compare(pos, 4, "data") == 0 && pcm16_mono_16k) {
            std::vector<float> samples(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // The cast to signed comes first: 0x8000 is 32768 as u16 but -32768 as int16,
                // which gives -1.0.
                samples[i] = static_cast<std::int16_t>(u16(pos + 8 + 2 * i)) / 32768.0f;
            }
            return samples;
        }
        // Chunks are padded to an even length and the size leaves the pad byte out: a 5-byte chunk
        // moves pos on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace razuvod::engine::testing
