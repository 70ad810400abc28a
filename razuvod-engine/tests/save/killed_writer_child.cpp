// Records with one of the real writers until it is killed: blocks of 0.1 s, a second of tone
// followed by two seconds of silence, over and over. After each block the writer has taken, the
// number of frames written so far goes to standard output on a line of its own.
//
//   killed_writer_child {wav|ogg|m4a} FILE

#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "save/audio/m4a_writer.hpp"
#include "save/audio/ogg_writer.hpp"
#include "save/audio/wav_writer.hpp"
#include "tone.hpp"

namespace {

using namespace razuvod::engine;

constexpr std::uint32_t kRate = 48000;
constexpr double kBlockSeconds = 0.1;
// Far more than any test waits for: a child nobody kills still ends.
constexpr std::size_t kMaxBlocks = 6000;

std::unique_ptr<AudioRecordWriter> open_writer(std::string_view format, const char* path,
                                               AudioSpec spec) {
    if (format == "wav") {
        auto writer = WavFileWriter::create(path, spec);
        return writer ? std::make_unique<WavFileWriter>(std::move(*writer)) : nullptr;
    }
    if (format == "ogg") {
        auto writer = OggVorbisWriter::create(path, spec);
        return writer ? std::move(*writer) : nullptr;
    }
    if (format == "m4a") {
        auto writer = M4aWriter::create(path, spec);
        return writer ? std::move(*writer) : nullptr;
    }
    return nullptr;
}

bool report(std::uint64_t frames) {
    const std::string line = std::to_string(frames) + "\n";
    return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const AudioSpec spec = test_audio::float_spec(1, kRate);
    std::unique_ptr<AudioRecordWriter> writer = open_writer(argv[1], argv[2], spec);
    if (!writer) {
        return 3;
    }
    const AudioSampleUnsized tone = test_audio::sine(1, kRate, kBlockSeconds);
    const AudioSampleUnsized silence = test_audio::sine(1, kRate, kBlockSeconds, 0.0F);
    std::uint64_t frames = 0;
    for (std::size_t block = 0; block < kMaxBlocks; ++block) {
        if (!writer->write(block % 30 < 10 ? tone : silence)) {
            return 4;
        }
        frames += tone.frame_count();
        if (!report(frames)) {
            return 5;
        }
    }
    return writer->finalize() ? 0 : 6;
}
