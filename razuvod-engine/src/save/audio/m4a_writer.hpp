#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "save/audio/audio_record_writer.hpp"

namespace razuvod::engine {

// AAC in an M4A container at 256 kbit/s through FFmpeg. The output rate is 44100 Hz when the
// input is within 200 Hz of it, otherwise 48000 Hz; chunks at another rate are resampled, the
// chunks of one rate as one stream.
// The container is a fragmented MP4 whose fragments last at most a second and reach the file
// as they are cut, so a file whose writer died plays up to its last fragment. Its header's edit
// list starts the audio after the encoder's priming, where the capture started; finalize writes
// the length into the header in place. Failures of the encoder or the container are NSError, as
// the front-end expects of this writer.
class M4aWriter final : public AudioRecordWriter {
  public:
    static std::uint32_t output_rate_for(std::uint32_t input_rate);

    static Result<std::unique_ptr<M4aWriter>> create(const std::filesystem::path& path,
                                                     AudioSpec spec);
    ~M4aWriter() override;

    const AudioSpec& spec() const noexcept;  // with the output rate
    Result<void> write(const AudioSampleUnsized& chunk) override;
    // Encodes what is buffered, writes the last fragment and the fragments' index, closes the
    // file and states its length in its header.
    Result<void> finalize() override;

  private:
    struct Encoder;
    explicit M4aWriter(std::unique_ptr<Encoder> encoder);
    std::unique_ptr<Encoder> encoder_;
};

}  // namespace razuvod::engine
