#pragma once

#include <filesystem>

#include "audio/sample.hpp"
#include "audio/sample_unsized.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// Decodes one file with the reader its extension names. An unknown or missing extension fails
// with UnsupportedFileFormat (the extension as written, or "unknown").
class AudioFileDecoder {
  public:
    explicit AudioFileDecoder(std::filesystem::path path) : path_(std::move(path)) {}

    Result<AudioSampleUnsized> decode_file() const;
    Result<AudioSpec> get_metadata() const;

  private:
    std::filesystem::path path_;
};

}  // namespace razuvod::engine
