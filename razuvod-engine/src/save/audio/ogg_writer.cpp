/*
 * Encodes float chunks to Vorbis with libvorbis, packs the packets into Ogg pages with libogg and
 * writes the pages through stdio. create opens the file and writes the header pages, write copies
 * a chunk into the encoder's own buffer, and pump drains the blocks that have become complete.
 * finalize marks the end of the stream, pumps once more and closes the file. All state lives in
 * one Encoder, whose ready flag tells write and finalize whether the library structures still
 * exist.
 */
#include "save/audio/ogg_writer.hpp"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "audio/decoder/codec_error.hpp"
#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {

// The library structures point at one another (dsp at info, block at dsp), so an Encoder has to
// stay at one address once initialised. Moving the unique_ptr that owns it is fine.
struct OggVorbisWriter::Encoder {
    std::FILE* file = nullptr;
    std::uint32_t channels = 0;
    ogg_int64_t rate = 0;
    ogg_int64_t page_start = 0;  // the granule position the last written page ended at
    bool ready = false;          // encoder state initialised and not yet cleared
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state stream{};

    ~Encoder() {
        release();
        if (file != nullptr)
            std::fclose(file);
    }

    // Runs its body at most once after a complete initialisation, so both finalize and the
    // destructor may call it. info is cleared last because clearing dsp still reads the codec
    // setup info owns.
    void release() {
        if (!ready)
            return;
        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        ready = false;
    }

    // The page's header and body point into libogg's memory, so they must be written before the
    // stream is touched again. A short write counts as a failure.
    Result<void> write_page(const ogg_page& page) {
        if (std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file) !=
                static_cast<std::size_t>(page.header_len) ||
            std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file) !=
                static_cast<std::size_t>(page.body_len))
            return fail(IoError::last_os_error());
        return {};
    }

    // Moves every finished block through the encoder and writes the pages it completes. A page
    // is also closed once it holds a second of audio, and what was written reaches the file, so
    // a file whose writer died plays up to its last second: libogg alone closes a page only when
    // it holds about 4 KiB, which quiet audio takes many seconds to fill.
    Result<void> pump() {
        ogg_packet packet;
        ogg_page page;
        bool wrote = false;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // With a null packet the result goes to the bitrate layer, and the finished packets
            // are fetched from there by the inner loop.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                // With a rate of 48000 and the last page ending at 96000, a packet ending at
                // 144000 forces the page out, while one ending at 143000 leaves the decision to
                // libogg.
                const bool second_held = packet.granulepos - page_start >= rate;
                while ((second_held ? ogg_stream_flush(&stream, &page)
                                    : ogg_stream_pageout(&stream, &page)) != 0) {
                    RZ_TRY(write_page(page));
                    // -1: no packet ends on the page.
                    page_start = std::max(page_start, ogg_page_granulepos(&page));
                    wrote = true;
                }
            }
        }
        // Skipped when no page was completed, since nothing new has gone to the file.
        if (wrote && std::fflush(file) != 0)
            return fail(IoError::last_os_error());
        return {};
    }
};

OggVorbisWriter::OggVorbisWriter(std::unique_ptr<Encoder> encoder) : encoder_(std::move(encoder)) {}
// A writer dropped without finalize still ends its stream, so players find its last page.
OggVorbisWriter::~OggVorbisWriter() {
    if (encoder_)
        (void)finalize();
}

Result<std::unique_ptr<OggVorbisWriter>> OggVorbisWriter::create(const std::filesystem::path& path,
                                                                 AudioSpec spec) {
    auto encoder = std::make_unique<Encoder>();
    encoder->file = std::fopen(path.c_str(), "wb");
    if (encoder->file == nullptr)
        return fail(IoError::last_os_error());
    if (spec.sample_rate == 0)
        return fail(EngineError::invalid_sample_rate(spec.sample_rate));
    // Only the low byte counts: 256 becomes 0 and is rejected, 258 is encoded as 2 channels.
    std::uint32_t channels = spec.channels & 0xFF;
    if (channels == 0)
        return fail(EngineError::invalid_channels(channels));
    encoder->channels = channels;
    encoder->rate = static_cast<ogg_int64_t>(spec.sample_rate);

    vorbis_info_init(&encoder->info);
    int code = vorbis_encode_init_vbr(&encoder->info, static_cast<long>(channels),
                                      static_cast<long>(spec.sample_rate), 0.5F);
    if (code != 0) {
        // ready is still false here, so release would skip info and it has to be cleared by hand.
        vorbis_info_clear(&encoder->info);
        return fail(CodecError(CodecError::Library::Vorbis, "vorbis_encode_init_vbr", code));
    }
    vorbis_comment_init(&encoder->comment);
    vorbis_analysis_init(&encoder->dsp, &encoder->info);
    vorbis_block_init(&encoder->dsp, &encoder->block);
    std::random_device random;
    ogg_stream_init(&encoder->stream, static_cast<int>(random()));
    // Set only after every structure is initialised; the early returns below then leave the
    // clearing to the destructor.
    encoder->ready = true;

    ogg_packet identification;
    ogg_packet comments;
    ogg_packet codebooks;
    vorbis_analysis_headerout(&encoder->dsp, &encoder->comment, &identification, &comments,
                              &codebooks);
    ogg_stream_packetin(&encoder->stream, &identification);
    ogg_stream_packetin(&encoder->stream, &comments);
    ogg_stream_packetin(&encoder->stream, &codebooks);
    ogg_page page;
    // Flushing, rather than waiting for a full page, makes the audio start on a page of its own,
    // as the Vorbis mapping for Ogg requires.
    while (ogg_stream_flush(&encoder->stream, &page) != 0)
        RZ_TRY(encoder->write_page(page));
    if (std::fflush(encoder->file) != 0)
        return fail(IoError::last_os_error());
    return std::unique_ptr<OggVorbisWriter>(new OggVorbisWriter(std::move(encoder)));
}

Result<void> OggVorbisWriter::write(const AudioSampleUnsized& chunk) {
    Encoder& e = *encoder_;
    if (!e.ready)
        return fail(EngineError::audio_decoding("Ogg writer is finalized"));
    const auto& channels = chunk.samples();
    if (channels.size() < e.channels)
        return fail(EngineError::invalid_channel_count(e.channels, channels.size()));
    std::size_t frames = chunk.frame_count();
    // An empty chunk must not go further: telling libvorbis that 0 frames were written ends the
    // stream.
    if (frames == 0)
        return {};
    float** buffer = vorbis_analysis_buffer(&e.dsp, static_cast<int>(frames));
    // Channels beyond the stream's own count are ignored.
    for (std::uint32_t c = 0; c < e.channels; ++c)
        std::copy(channels[c].begin(), channels[c].begin() + static_cast<std::ptrdiff_t>(frames),
                  buffer[c]);
    vorbis_analysis_wrote(&e.dsp, static_cast<int>(frames));
    return e.pump();
}

Result<void> OggVorbisWriter::finalize() {
    Encoder& e = *encoder_;
    if (!e.ready)
        return {};
    // Zero frames mark the end of input, so the pump below also gets the blocks held back until
    // now and the closing page.
    vorbis_analysis_wrote(&e.dsp, 0);
    auto pumped = e.pump();
    // The encoder is released and the file closed even if the last pump failed. That failure is
    // returned ahead of one from closing, and a later call finds ready false and succeeds.
    e.release();
    int closed = std::fclose(e.file);
    // Keeps the Encoder's destructor from closing the file a second time.
    e.file = nullptr;
    RZ_TRY(std::move(pumped));
    if (closed != 0)
        return fail(IoError::last_os_error());
    return {};
}

}  // namespace razuvod::engine
