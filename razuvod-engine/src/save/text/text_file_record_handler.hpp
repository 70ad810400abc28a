#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "save/text/text_record_handler.hpp"

namespace razuvod::engine {

// Writes the transcript as plain text, one line per transcription:
//   [mm:ss][mm:ss] text
// with the first piece's start on the audio line, then on the global line (whole minutes, not
// wrapped at the hour), then the texts of all pieces joined. Writes go through an 8192-byte
// buffer that each record call flushes; the file is closed when the handler is released.
class TextFileRecordHandler final : public TextRecordHandler {
  public:
    // Creates a missing parent folder (a path without one fails with NoParent) and creates or
    // truncates the file.
    static Result<std::unique_ptr<TextFileRecordHandler>> create(const std::filesystem::path& path);
    ~TextFileRecordHandler() override;

    TextFileRecordHandler(const TextFileRecordHandler&) = delete;
    TextFileRecordHandler& operator=(const TextFileRecordHandler&) = delete;

    Result<void> initialize() override;
    // A transcription without text pieces writes nothing for itself.
    Result<void> record(const std::vector<TranscriptionOutput>& outputs) override;
    Result<void> finalize() override;

  private:
    static constexpr std::size_t kBufferSize = 8192;

    TextFileRecordHandler(std::FILE* file, std::unique_ptr<char[]> buffer)
        : file_(file), buffer_(std::move(buffer)) {}

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;  // the file's buffer; outlives it
};

}  // namespace razuvod::engine
