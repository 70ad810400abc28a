/*
 * Serves a file's frames by position, from memory or by decoding forward on demand.
 * StreamingDecodedData::create() chooses by file size: a small file is decoded whole, a larger one
 * goes through SequentialStreamingDecoder, which collects decoded blocks in leftover_ and hands
 * out the number of frames asked for. That decoder knows no positions, so callers must request
 * adjoining ranges in order and reset to 0 before starting over. A short cache answers repeated
 * requests for recent ranges without moving the decoder.
 */
#include "record/file/decoded_streaming.hpp"

#include <algorithm>
#include <system_error>

#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/format.hpp"
#include "audio/decoder/packet_decoder.hpp"
#include "audio/decoder/vorbis_decoder.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "record/file/file_name.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view DECODED_STREAMING_LOG_TARGET =
    "razuvod_engine::record::file::decoded_streaming";
// Compared with the size on disk; the decoded samples of a compressed file can take far more
// memory.
constexpr std::uint64_t kMemoryLimit = 1024 * 1024;

constexpr std::string_view kProbeFailure = "Failed to probe file";

PacketDecoder::Options streaming_options() {
    return {.probe_failure = std::string(kProbeFailure), .wav = false, .create_decoder = true};
}

// The decoder is chosen by the file name's extension, not by content. extension() includes the
// dot, so a size above 1 means there is something after it to look up.
Result<std::unique_ptr<AudioBlockDecoder>> open_block_decoder(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (extension.size() > 1 &&
        decodable_format_from_extension(extension.substr(1)) == DecodableFormat::Ogg) {
        auto opened = change_context(VorbisDecoder::open(path), [] {
            return EngineError::audio_decoding(std::string(kProbeFailure));
        });
        return std::unique_ptr<AudioBlockDecoder>(RZ_TRY(std::move(opened)));
    }
    return std::make_unique<PacketDecoder>(RZ_TRY(PacketDecoder::open(path, streaming_options())));
}

}  // namespace

Result<void> SequentialStreamingDecoder::initialize() {
    RZ_TRACE(DECODED_STREAMING_LOG_TARGET, "Initializing sequential decoder for: {}",
             file_name_of(path_));
    decoder_ = RZ_TRY(open_block_decoder(path_));
    // One empty buffer per channel, for decode_next to append to.
    leftover_.assign(channels_, {});
    at_end_ = false;
    return {};
}

// Decodes until enough frames are buffered and keeps the surplus for the next call. With blocks of
// 1000 frames, a request for 1500 decodes two, returns 1500 and leaves 500. At the end of the file
// the chunk is shorter than asked, or empty.
Result<PlanarSamples> SequentialStreamingDecoder::read_next_chunk(std::uint64_t frames) {
    if (!decoder_)
        RZ_TRY(initialize());
    // Channel 0 stands for all channels when counting frames; the emptiness test protects that
    // access when there are no channels.
    while (!at_end_ && !leftover_.empty() && leftover_[0].size() < frames) {
        // Once the decoder reports the end it is not called again until a reset.
        if (!RZ_TRY(decoder_->decode_next(leftover_)))
            at_end_ = true;
    }
    PlanarSamples out(channels_);
    for (std::uint32_t c = 0; c < channels_ && c < leftover_.size(); ++c) {
        auto take =
            static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(frames, leftover_[c].size()));
        out[c].assign(leftover_[c].begin(), leftover_[c].begin() + take);
        leftover_[c].erase(leftover_[c].begin(), leftover_[c].begin() + take);
    }
    return out;
}

// Opens nothing itself: without a decoder, the next read initialises again and starts at the
// file's first frame.
void SequentialStreamingDecoder::reset() {
    decoder_.reset();
    leftover_.clear();
    at_end_ = false;
}

Result<StreamingDecodedData> StreamingDecodedData::create(const std::filesystem::path& path) {
    std::error_code size_error;
    std::uint64_t size = std::filesystem::file_size(path, size_error);
    // A file whose size cannot be read takes the small-file branch, where decoding it returns the
    // actual error.
    if (size_error)
        size = 0;

    if (size >= kMemoryLimit) {
        AudioSpec spec = RZ_TRY(AudioFileDecoder(path).get_metadata());
        PacketDecoder::Options counting = streaming_options();
        // This opening serves only to count frames; the decoder that delivers them opens the file
        // separately at its first read.
        counting.create_decoder = false;
        std::uint64_t total = RZ_TRY(PacketDecoder::open(path, counting)).total_frames();
        RZ_DEBUG(DECODED_STREAMING_LOG_TARGET,
                 "Large file detected: {} MB, using sequential streaming. Total samples: {}",
                 size >> 20, total);
        StreamingDecodedData data(SequentialStreamingDecoder(path, spec.channels), spec.channels);
        data.total_samples_ = total;
        return data;
    }

    RZ_DEBUG(DECODED_STREAMING_LOG_TARGET, "Small file detected: {} bytes, loading to memory",
             size);
    AudioSampleUnsized decoded = RZ_TRY(AudioFileDecoder(path).decode_file());
    std::uint32_t channels = decoded.spec().channels;
    StreamingDecodedData data(SequentialStreamingDecoder(path, channels), channels);
    // Once memory_ is set, get_channel_data answers from it and leaves the sequential decoder
    // unopened.
    data.memory_ = std::move(decoded).into_samples();
    data.total_samples_ = data.memory_->empty() ? 0 : data.memory_->front().size();
    return data;
}

Result<PlanarSamples> StreamingDecodedData::get_channel_data(std::uint64_t start,
                                                             std::uint64_t end) {
    // An empty or reversed range asks for zero frames instead of underflowing.
    std::uint64_t wanted = end > start ? end - start : 0;
    if (memory_) {
        PlanarSamples out(channels_);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            std::uint64_t len = c < memory_->size() ? (*memory_)[c].size() : 0;
            // With 1000 frames in memory, 900 to 1100 returns the 100 that exist, while 1000 to
            // 1200 starts past the end and returns 200 zeros.
            std::uint64_t stop = std::min(len, end);
            if (start < stop) {
                const auto& channel = (*memory_)[c];
                out[c].assign(channel.begin() + static_cast<std::ptrdiff_t>(start),
                              channel.begin() + static_cast<std::ptrdiff_t>(stop));
            } else {
                out[c].assign(wanted, 0.0F);
            }
        }
        return out;
    }

    for (const auto& [cached_start, chunk] : cache_) {
        // Entries match by start alone, and a chunk longer than wanted is cut to its first frames.
        // A hit leaves position_ and the decoder untouched.
        if (cached_start != start)
            continue;
        PlanarSamples out(channels_);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            if (c < chunk.size() && chunk[c].size() >= wanted)
                out[c].assign(chunk[c].begin(),
                              chunk[c].begin() + static_cast<std::ptrdiff_t>(wanted));
            else
                out[c].assign(wanted, 0.0F);
        }
        return out;
    }
    if (start != position_)
        RZ_WARN(DECODED_STREAMING_LOG_TARGET, "Non-sequential access detected: expected {}, got {}",
                position_, start);
    // Continues from wherever the decoder stands; start only labels the cache entry.
    PlanarSamples chunk = RZ_TRY(decoder_.read_next_chunk(wanted));
    cache_.emplace_back(start, chunk);
    // The oldest chunk goes first.
    if (cache_.size() > kCacheCapacity)
        cache_.pop_front();
    // Advances to the requested end even when the file ran out earlier, so a caller walking on in
    // equal steps causes no warning.
    position_ = end;
    return chunk;
}

Result<void> StreamingDecodedData::reset_to_position(std::uint64_t position) {
    if (position != 0)
        RZ_WARN(DECODED_STREAMING_LOG_TARGET, "Position reset to non-zero position: {}", position);
    position_ = position;
    // The decoder and the cache go together: the next read begins at the file's start, and no
    // chunk from the earlier pass is served. Samples held in memory are unaffected.
    decoder_.reset();
    cache_.clear();
    return {};
}

}  // namespace razuvod::engine
