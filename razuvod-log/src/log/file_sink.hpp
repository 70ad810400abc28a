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
    enum class Start { Append, Truncate };

    // Opens the file for appending, creating it (0666 before the umask) when missing and
    // emptying it first when `start` says so; fails with the reason.
    static std::expected<std::shared_ptr<FileSink>, std::string> open(
        const std::filesystem::path& path, Start start = Start::Append);

    explicit FileSink(std::unique_ptr<spdlog::sinks::sink> sink);
    ~FileSink() override;

    void write(const Event& event) override;
    void flush() override;

  private:
    std::unique_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace razuvod::log
