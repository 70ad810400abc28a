#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "audio/decoder/block_decoder.hpp"

namespace razuvod::engine {

// The largest block FFmpeg may allocate in this process once a PacketDecoder was opened. No
// buffer of audio decoding comes near it; a header that claims a table of millions of entries
// (a 20-byte MP4 "stco" atom can ask for 256 MiB) fails to open instead of taking the memory.
inline constexpr std::size_t FFMPEG_MAX_ALLOCATION = std::size_t{64} << 20;

// The default audio track of a file read through FFmpeg, decoded packet by packet. Frames of
// another rate or channel count than the track's first are converted to it
// (FirstFormatConverter).
class PacketDecoder final : public AudioBlockDecoder {
  public:
    // What `open` should do beyond probing and choosing the track.
    struct Options {
        std::string probe_failure;   // context text of a probe failure
        bool wav = false;            // bits per sample from the track (else 32)
        bool create_decoder = true;  // false: the stated length and the probed format only
    };

    // Opens the file (I/O error), probes it (AudioDecoding(probe_failure) over the library's
    // error; UnsupportedFileFormat naming FFmpeg's demuxer when the content is none of the
    // containers audio is read from), takes the default audio track and, when asked, creates its
    // decoder and decodes the first frame, whose channels and rate become the decoder's audio
    // format. Only audio decoders are opened.
    static Result<PacketDecoder> open(const std::filesystem::path& path, const Options& options);

    PacketDecoder(PacketDecoder&&) noexcept;
    PacketDecoder& operator=(PacketDecoder&&) noexcept;
    ~PacketDecoder() override;

    const AudioSpec& spec() const noexcept override;
    // The track's frames as the container states them, or as its duration gives them.
    std::uint64_t total_frames() const noexcept override;
    // Reads and decodes packets of the track until at least one frame was appended to `out`
    // (one vector per channel of the audio spec). False at the end of the stream.
    Result<bool> decode_next(AudioSampleUnsized::Channels& out) override;

  private:
    struct State;
    explicit PacketDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace razuvod::engine
