#pragma once

#include <filesystem>
#include <memory>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "save/audio/audio_record_writer.hpp"

namespace razuvod::engine {

// Ogg Vorbis at quality 0.5 (variable bit rate) with a random stream serial number. Pages are
// written as they fill, or once they hold a second of audio, so a file whose writer died plays
// up to its last second.
class OggVorbisWriter final : public AudioRecordWriter {
  public:
    // Creates (truncates) the file first, then fails with InvalidSampleRate for rate 0 or
    // InvalidChannels when the channel count's low 8 bits are 0.
    static Result<std::unique_ptr<OggVorbisWriter>> create(const std::filesystem::path& path,
                                                           AudioSpec spec);
    ~OggVorbisWriter() override;

    Result<void> write(const AudioSampleUnsized& chunk) override;
    // Ends the stream (last pages with the end-of-stream mark) and closes the file.
    Result<void> finalize() override;

  private:
    struct Encoder;
    explicit OggVorbisWriter(std::unique_ptr<Encoder> encoder);
    std::unique_ptr<Encoder> encoder_;
};

}  // namespace razuvod::engine
