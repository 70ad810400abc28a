#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "log/sink.hpp"

namespace spdlog::sinks {
class sink;
}

namespace razuvod::log {

// Appends events as lines to a file, without colour, flushing after each event so that a
// crash loses nothing already logged. Naming and rotating log files is the caller's job.
class FileSink final : public Sink {
  public:
    // Opens (creating if needed) the file for appending; fails with the reason.
    static std::expected<std::shared_ptr<FileSink>, std::string> open(
        const std::filesystem::path& path);

    explicit FileSink(std::unique_ptr<spdlog::sinks::sink> sink);
    ~FileSink() override;

    void write(const Event& event) override;
    void flush() override;

  private:
    std::unique_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace razuvod::log
