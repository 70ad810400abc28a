#pragma once

#include <cstdint>
#include <filesystem>

#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// Decodes one file with the reader its extension names. An unknown or missing extension fails
// with UnsupportedFileFormat (the extension as written, or "unknown"), as does a file read
// through FFmpeg whose content is none of the containers audio is read from (the name of the
// demuxer FFmpeg's probe found, such as "png_pipe" or "hls").
class AudioFileDecoder {
  public:
    explicit AudioFileDecoder(std::filesystem::path path) : path_(std::move(path)) {}

    Result<AudioSampleUnsized> decode_file() const;
    // The whole file as one channel at `sample_rate`: the samples decode_file, mono and (where
    // the file's rate differs) resample give, decoded, mixed and resampled block by block so that
    // only the result is held whole. Fails as decode_file does.
    Result<AudioSampleUnsized> decode_file_mono(std::uint32_t sample_rate) const;
    Result<AudioSpec> get_metadata() const;

  private:
    std::filesystem::path path_;
};

}  // namespace razuvod::engine
