// libvorbis writes an Ogg Vorbis file that libvorbisfile reads back.
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Encodes a two-second tone to a temporary Ogg Vorbis file, decodes it and measures how far the
// result is from the input. In the writer, samples pass from the analysis buffer into blocks, from
// blocks into packets and from packets into Ogg pages, which go to disk. One success flag collects
// encoder setup and write errors, so cleanup runs on a single path. The reader compares sample by
// sample, which works because the decoded length must equal the input length.
constexpr long kOggRate = 16000;

// Encodes mono float samples into an Ogg Vorbis file. Returns false on any error.
bool write_ogg(const std::string& path, const std::vector<float>& samples) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    vorbis_info info;
    vorbis_info_init(&info);
    bool ok = vorbis_encode_init_vbr(&info, 1, kOggRate, 0.4f) == 0;
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    ogg_page page;
    ogg_packet packet;
    // A page counts as written only if header and body both arrive in full. After the first
    // failure ok stays false and later pages are not written.
    auto write_page = [&](const ogg_page& p) {
        ok = ok && std::fwrite(p.header, 1, size_t(p.header_len), file) == size_t(p.header_len) &&
             std::fwrite(p.body, 1, size_t(p.body_len), file) == size_t(p.body_len);
    };
    // The encoder, block and stream are initialized only after a successful setup, so they are
    // also cleared inside this branch.
    if (ok) {
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ogg_stream_init(&stream, 1);
        ogg_packet header, header_comment, header_code;
        // A decoder needs these three header packets, in this order, before any audio.
        vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
        ogg_stream_packetin(&stream, &header);
        ogg_stream_packetin(&stream, &header_comment);
        ogg_stream_packetin(&stream, &header_code);
        // Flushing forces out even a partly filled page, so the audio starts on a page of its own.
        while (ogg_stream_flush(&stream, &page))
            write_page(page);

        // Drains everything the encoder can produce so far. Here pageout returns a page only once
        // enough data has gathered; the rest waits for later packets or the final flush.
        auto encode_ready_blocks = [&]() {
            while (vorbis_analysis_blockout(&dsp, &block) == 1) {
                vorbis_analysis(&block, nullptr);
                vorbis_bitrate_addblock(&block);
                while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                    ogg_stream_packetin(&stream, &packet);
                    while (ogg_stream_pageout(&stream, &page))
                        write_page(page);
                }
            }
        };
        const size_t chunk = 1024;
        for (size_t pos = 0; pos < samples.size(); pos += chunk) {
            // The last chunk may be shorter: 32000 samples make 31 full chunks and one of 256.
            const size_t n = std::min(chunk, samples.size() - pos);
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            std::copy_n(samples.begin() + long(pos), n, buffer[0]);
            vorbis_analysis_wrote(&dsp, int(n));
            encode_ready_blocks();
        }
        // Zero samples tell the encoder that the input is over. It then releases the blocks it
        // held back, so the queue has to be drained once more.
        vorbis_analysis_wrote(&dsp, 0);  // end of stream
        encode_ready_blocks();
        while (ogg_stream_flush(&stream, &page))
            write_page(page);
        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    // fclose stands first so that the file is closed even when ok is false. Its result counts
    // because buffered data may fail to reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

TEST(Vorbis, WritesAndReadsBackAnOggFile) {
    std::vector<float> tone(size_t(kOggRate * 2));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / kOggRate));
    // The process id keeps test processes running at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("razuvod-vorbis-" + std::to_string(getpid()) + ".ogg");
    ASSERT_TRUE(write_ogg(path.string(), tone));

    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
    const vorbis_info* info = ov_info(&vf, -1);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->rate, kOggRate);
    std::vector<float> back;
    for (;;) {
        float** pcm = nullptr;
        int section = 0;
        // Returns the number of samples per channel, zero at the end and a negative value on an
        // error. The samples belong to the decoder, so they are copied before the next call.
        const long n = ov_read_float(&vf, &pcm, 4096, &section);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        back.insert(back.end(), pcm[0], pcm[0] + n);
    }
    // Also closes the file that ov_fopen opened, so it comes before the removal.
    ov_clear(&vf);
    std::filesystem::remove(path);

    // The stream records its exact length, which lets the decoder drop the encoder's padding. The
    // loop below relies on equal sizes.
    ASSERT_EQ(back.size(), tone.size());
    double error = 0, energy = 0;
    for (size_t i = 0; i < tone.size(); ++i) {
        error += (back[i] - tone[i]) * (back[i] - tone[i]);
        energy += tone[i] * tone[i];
    }
    EXPECT_LT(error / energy, 0.01);  // better than 20 dB signal to noise
}

}  // namespace
