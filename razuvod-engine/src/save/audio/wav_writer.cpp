/*
 * Builds a fixed-size WAV header and appends interleaved float samples behind it. create writes
 * the header with zero sizes, and each write appends one block and then rewrites the header in
 * place from the running byte count. finalize does that a last time and closes the stream, whose
 * open state tells whether the writer is still usable.
 */
#include "save/audio/wav_writer.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <system_error>

#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {
namespace {

// 12 bytes of RIFF and WAVE, 48 of the fmt chunk with its own header, and 8 of the data chunk's
// header.
constexpr std::size_t kHeaderSize = 68;

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
// Lowest byte first whatever the host's byte order; the samples go through here too.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string header(const AudioSpec& spec, std::uint32_t data_bytes) {
    std::string out;
    out += "RIFF";
    // The RIFF size leaves out its own 8 bytes: 96000 bytes of data give 96060.
    put_u32(out, static_cast<std::uint32_t>(kHeaderSize - 8) + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 40);
    put_u16(out, 0xFFFE);
    put_u16(out, static_cast<std::uint16_t>(spec.channels));
    put_u32(out, spec.sample_rate);
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 384000 and 8.
    put_u32(out, spec.sample_rate * spec.channels * 4);
    put_u16(out, static_cast<std::uint16_t>(spec.channels * 4));
    put_u16(out, 32);
    // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
    put_u16(out, 22);
    put_u16(out, 32);
    // One speaker bit per channel, so stereo gives 3. Shifting a 32-bit value by 32 is undefined,
    // hence the separate case.
    put_u32(out, spec.channels >= 32 ? 0xFFFFFFFFU : (1U << spec.channels) - 1U);
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
    static constexpr std::array<unsigned char, 16> kFloatGuid{0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                              0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                                              0x00, 0x38, 0x9B, 0x71};
    out.append(reinterpret_cast<const char*>(kFloatGuid.data()), kFloatGuid.size());
    out += "data";
    put_u32(out, data_bytes);
    return out;
}

Result<void> check_stream(const std::ofstream& file) {
    if (!file)
        return fail(IoError(std::make_error_code(std::errc::io_error)));
    return {};
}

}  // namespace

Result<WavFileWriter> WavFileWriter::create(const std::filesystem::path& path, AudioSpec spec) {
    if (!path.has_parent_path())
        return fail(EngineError::no_parent(path.string()));
    if (spec.sample_rate == 0)
        return fail(EngineError::invalid_sample_rate(spec.sample_rate));
    if (spec.channels == 0 || spec.channels > 0xFFFF)
        return fail(EngineError::invalid_channels(spec.channels));
    std::error_code ignored;
    // A failure here is not lost: opening the file below then fails and reports it.
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return fail(IoError::last_os_error());
    // The kept spec names the format write produces, whatever the caller's spec said.
    spec.bits_per_sample = 32;
    spec.sample_format = AudioFormat::F32;
    std::string head = header(spec, 0);
    file.write(head.data(), static_cast<std::streamsize>(head.size()));
    RZ_TRY(check_stream(file));
    return WavFileWriter(std::move(file), spec);
}

WavFileWriter& WavFileWriter::operator=(WavFileWriter&& other) noexcept {
    if (this != &other) {
        (void)finalize();
        file_ = std::move(other.file_);
        spec_ = other.spec_;
        data_bytes_ = other.data_bytes_;
    }
    return *this;
}

Result<void> WavFileWriter::write(const AudioSampleUnsized& chunk) {
    if (!file_.is_open())
        return fail(EngineError::audio_decoding("WAV writer is finalized"));
    const auto& channels = chunk.samples();
    if (channels.size() < spec_.channels)
        return fail(EngineError::invalid_channel_count(spec_.channels, channels.size()));
    std::size_t frames = chunk.frame_count();
    std::string bytes;
    bytes.reserve(frames * spec_.channels * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        // Interleaves frame by frame; channels beyond the spec's count are ignored.
        for (std::uint32_t c = 0; c < spec_.channels; ++c)
            put_u32(bytes, std::bit_cast<std::uint32_t>(channels[c][i]));
    }
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    data_bytes_ += bytes.size();
    RZ_TRY(check_stream(file_));
    // The header follows every block, so a file cut off by a crash reads up to its last block.
    return write_header();
}

// Needs a fixed header length, as it overwrites the start of the file, and returns to the end so
// the next block is appended. The clamp also keeps the RIFF size from wrapping: at its largest it
// is 0xFFFFFFFF - 68 + 60 = 0xFFFFFFF7.
Result<void> WavFileWriter::write_header() {
    // Sizes beyond the 32-bit fields are clamped; readers then take the data to the file's end.
    auto data =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes_, 0xFFFFFFFFU - kHeaderSize));
    std::string head = header(spec_, data);
    file_.seekp(0);
    file_.write(head.data(), static_cast<std::streamsize>(head.size()));
    file_.seekp(0, std::ios::end);
    file_.flush();
    return check_stream(file_);
}

Result<void> WavFileWriter::finalize() {
    // Also true of a moved-from writer, so destroying one touches no file.
    if (!file_.is_open())
        return {};
    // The outcome is kept until after the close, so the file is closed even when the header could
    // not be written.
    bool ok = static_cast<bool>(write_header());
    file_.close();
    if (!ok || !file_)
        return fail(IoError(std::make_error_code(std::errc::io_error)));
    return {};
}

}  // namespace razuvod::engine
