#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio/decoder/block_decoder.hpp"
#include "record/file/audio_chunk_data.hpp"

namespace razuvod::engine {

using PlanarSamples = std::vector<std::vector<float>>;

// Decodes a file front to back, only as far as it is asked, with the reader the whole-file
// decoder uses for its extension (libvorbisfile for Ogg Vorbis, FFmpeg for the others): both give
// the same audio.
class SequentialStreamingDecoder {
  public:
    SequentialStreamingDecoder(std::filesystem::path path, std::uint32_t channels)
        : path_(std::move(path)), channels_(channels) {}

    // The next `frames` frames in decoding order; fewer (possibly none) only at the end.
    Result<PlanarSamples> read_next_chunk(std::uint64_t frames);
    // Forgets everything decoded; the next read starts again at the file's first frame.
    void reset();

  private:
    Result<void> initialize();

    std::filesystem::path path_;
    PlanarSamples leftover_;
    std::unique_ptr<AudioBlockDecoder> decoder_;
    std::uint32_t channels_;
    bool at_end_ = false;
};

// A file's frames by position: a file below 1 MiB is decoded whole into memory and sliced;
// a larger one is decoded sequentially with a cache of the last three chunks.
class StreamingDecodedData final : public AudioChunkData {
  public:
    static Result<StreamingDecodedData> create(const std::filesystem::path& path);

    Result<PlanarSamples> get_channel_data(std::uint64_t start, std::uint64_t end) override;
    Result<void> reset_to_position(std::uint64_t position) override;

    // Frames per channel of the whole file; 0 when unknown.
    std::uint64_t total_samples() const noexcept { return total_samples_; }
    std::uint32_t channels() const noexcept { return channels_; }
    bool in_memory() const noexcept { return memory_.has_value(); }

  private:
    static constexpr std::size_t kCacheCapacity = 3;

    StreamingDecodedData(SequentialStreamingDecoder decoder, std::uint32_t channels)
        : decoder_(std::move(decoder)), channels_(channels) {}

    SequentialStreamingDecoder decoder_;
    std::deque<std::pair<std::uint64_t, PlanarSamples>> cache_;
    std::optional<PlanarSamples> memory_;
    std::uint64_t total_samples_ = 0;
    std::uint64_t position_ = 0;
    std::uint32_t channels_;
};

}  // namespace razuvod::engine
