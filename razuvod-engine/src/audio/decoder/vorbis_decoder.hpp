#pragma once

#include <filesystem>
#include <memory>

#include "audio/decoder/block_decoder.hpp"

namespace razuvod::engine {

// An Ogg Vorbis file decoded through libvorbisfile, every link of a chained file in turn from
// the first. Channels come in WAV order (Vorbis orders 3 to 8 channels differently); later links
// of another rate or channel count are converted to the first link's (FirstFormatConverter).
// A gap in the stream (damaged or missing pages) is skipped with one warning; any other read
// failure fails as AudioDecoding("Decode error") over the Vorbis error.
class VorbisDecoder final : public AudioBlockDecoder {
  public:
    // Opens the file (I/O error) and its Vorbis stream (the Vorbis error).
    static Result<std::unique_ptr<VorbisDecoder>> open(const std::filesystem::path& path);

    ~VorbisDecoder() override;

    const AudioSpec& spec() const noexcept override;
    // The frames of every link as the stream states them (a seekable file only).
    std::uint64_t total_frames() const noexcept override;
    Result<bool> decode_next(AudioSampleUnsized::Channels& out) override;

  private:
    struct State;
    explicit VorbisDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace razuvod::engine
