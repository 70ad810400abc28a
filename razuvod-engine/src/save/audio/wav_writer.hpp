#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "save/audio/audio_record_writer.hpp"

namespace razuvod::engine {

// Writes interleaved little-endian 32-bit float WAV (WAVE_FORMAT_EXTENSIBLE). The header's
// sizes are written as zero at creation and brought up to date after every block written, so
// the file stays readable up to its last block if the process dies.
class WavFileWriter final : public AudioRecordWriter {
  public:
    // Fails with NoParent when the path has no parent folder; creates a missing parent. Only
    // 32-bit specs can be written (InvalidSampleRate / InvalidChannels for empty specs).
    static Result<WavFileWriter> create(const std::filesystem::path& path, AudioSpec spec);
    // A writer dropped (or assigned over) without finalize still completes its header, so the
    // audio written stays readable; a failure then goes unreported.
    ~WavFileWriter() override { (void)finalize(); }
    WavFileWriter(WavFileWriter&&) noexcept = default;
    WavFileWriter& operator=(WavFileWriter&& other) noexcept;

    // Fails with InvalidChannelCount when the chunk has fewer channels than the audio spec.
    Result<void> write(const AudioSampleUnsized& chunk) override;
    // Writes the RIFF and data sizes, flushes and closes. A second call does nothing.
    Result<void> finalize() override;

  private:
    WavFileWriter(std::ofstream file, AudioSpec spec) : file_(std::move(file)), spec_(spec) {}

    // Writes the header with the sizes written so far and flushes, leaving the position at
    // the end of the data.
    Result<void> write_header();

    std::ofstream file_;
    AudioSpec spec_;
    std::uint64_t data_bytes_ = 0;
};

}  // namespace razuvod::engine
