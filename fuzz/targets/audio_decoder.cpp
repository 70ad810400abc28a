// The audio file decoder on a file's bytes. The decoder opens files by path and picks its reader
// by extension, so the input is written into a scratch folder under the name the first byte
// chooses:
//   bits 0-2  the extension: wav, mp3, ogg, m4a, aac (modulo 5)
//   bits 3-4  what is read: the metadata, the whole file, or the whole file as 16 kHz mono
// and the rest is the file. Every sample is decoded; the sanitizers' allocation limit makes a
// header that claims hours of audio a finding if the decoder sizes a buffer from it.
#include <array>
#include <string_view>

#include "audio/decoder/audio_file_decoder.hpp"
#include "fuzz_support.hpp"
#include "scratch_folder.hpp"

namespace {

constexpr std::array<std::string_view, 5> EXTENSIONS = {"wav", "mp3", "ogg", "m4a", "aac"};
constexpr std::uint32_t MONO_RATE = 16000;

void check_channels(const razuvod::engine::AudioSampleUnsized& audio) {
    if (audio.samples().size() != audio.spec().channels) {
        razuvod::fuzz::fail("the decoded audio has another channel count than its spec");
    }
    for (const auto& channel : audio.samples()) {
        if (channel.size() != audio.frame_count()) razuvod::fuzz::fail("channels of unequal length");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace razuvod::engine;
    static const razuvod::fuzz::ScratchFolder scratch;
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string name = "input." + std::string(EXTENSIONS[(choice & 7U) % EXTENSIONS.size()]);
    const AudioFileDecoder decoder(scratch.write(name, data + 1, size - 1));
    switch ((choice >> 3U) & 3U) {
    case 0:
        (void)decoder.get_metadata();
        break;
    case 1:
    case 3:
        if (const auto audio = decoder.decode_file()) check_channels(*audio);
        break;
    default:
        if (const auto audio = decoder.decode_file_mono(MONO_RATE)) {
            check_channels(*audio);
            if (audio->spec().channels != 1 || audio->spec().sample_rate != MONO_RATE) {
                razuvod::fuzz::fail("the mono decoding has another format than asked");
            }
        }
        break;
    }
    scratch.clear();
    return 0;
}
