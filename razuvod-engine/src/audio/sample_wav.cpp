// The in-memory WAV file of a chunk, as the cloud recogniser uploads it.
#include <algorithm>
#include <array>
#include <cstring>

#include "audio/sample_unsized.hpp"

namespace razuvod::engine {
namespace {

// Bytes before the first sample: 12 for RIFF, size and WAVE, 8 for the fmt chunk's header, 40 for
// its body, and 8 for the data tag and size. It must match what as_wav writes, since the final
// size patches are computed from it.
constexpr std::size_t HEADER_SIZE = 68;
constexpr std::size_t FMT_CHUNK_SIZE = 40;
constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::uint16_t BITS_PER_SAMPLE = 32;
constexpr std::uint32_t MAX_MASKED_CHANNELS = 18;
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 00000003-0000-0010-8000-00AA00389B71, as stored.
constexpr std::array<std::uint8_t, 16> IEEE_FLOAT_GUID = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The array type admits only four-character literals; the terminating zero is the fifth element
// and is not written.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

// WAV numbers are little-endian, so the low byte goes first whatever the host's byte order.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Overwrites four bytes that must already exist; the vector does not grow.
void patch_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> AudioSampleUnsized::as_wav() const {
    const std::uint32_t channels = spec_.channels;
    const std::uint32_t block_align = channels * 4;
    std::vector<std::uint8_t> out;
    out.reserve(HEADER_SIZE + frame_count() * samples_.size() * 4);

    put_tag(out, "RIFF");
    put_u32(out, 0);  // RIFF size, written at the end
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, FMT_CHUNK_SIZE);
    put_u16(out, WAVE_FORMAT_EXTENSIBLE);
    put_u16(out, static_cast<std::uint16_t>(channels));
    put_u32(out, spec_.sample_rate);
    put_u32(out, spec_.sample_rate * block_align);
    put_u16(out, static_cast<std::uint16_t>(block_align));
    put_u16(out, BITS_PER_SAMPLE);
    put_u16(out, 22);  // extension size
    put_u16(out, BITS_PER_SAMPLE);
    // Sets one speaker bit per channel from the lowest up: 2 channels give 3, 6 give 0x3F. The cap
    // keeps to the 18 defined speaker positions and the shift below 32.
    put_u32(out, (std::uint32_t{1} << std::min(channels, MAX_MASKED_CHANNELS)) - 1);
    out.insert(out.end(), IEEE_FLOAT_GUID.begin(), IEEE_FLOAT_GUID.end());
    put_tag(out, "data");
    put_u32(out, 0);  // data size, written at the end

    // Frames are the outer loop because WAV data is interleaved: the first sample of every
    // channel, then the second of every channel.
    for (std::size_t frame = 0; frame < frame_count(); ++frame) {
        for (const auto& channel : samples_) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &channel[frame], sizeof bits);
            put_u32(out, bits);
        }
    }
    // The RIFF size excludes its own tag and size field. Two channels of 3 frames make 24 data
    // bytes and a 92-byte file, so 84 goes here and 24 into the data size at offset 64.
    patch_u32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    patch_u32(out, HEADER_SIZE - 4, static_cast<std::uint32_t>(out.size() - HEADER_SIZE));
    return out;
}

}  // namespace razuvod::engine
