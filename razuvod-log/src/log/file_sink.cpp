/*
 * Writes log events to a file through an spdlog sink, reporting a file that cannot be opened as an
 * error value instead of an exception.
 */
#include "log/file_sink.hpp"

#include <spdlog/common.h>
#include <spdlog/sinks/basic_file_sink.h>

#include "log/spdlog_bridge.hpp"

namespace razuvod::log {

std::expected<std::shared_ptr<FileSink>, std::string> FileSink::open(
    const std::filesystem::path& path, Start start) {
    try {
        auto sink = std::make_unique<spdlog::sinks::basic_file_sink_mt>(path.string(),
                                                                        start == Start::Truncate);
        return std::make_shared<FileSink>(std::move(sink));
    } catch (const spdlog::spdlog_ex& e) {
        return std::unexpected(std::string(e.what()));
    }
}

FileSink::FileSink(std::unique_ptr<spdlog::sinks::sink> sink) : sink_(std::move(sink)) {
    sink_->set_formatter(detail::line_formatter());
}

// Defined here because the header only forward-declares spdlog's sink, and deleting it through
// unique_ptr needs the complete type.
FileSink::~FileSink() = default;

void FileSink::write(const Event& event) {
    detail::write_to_spdlog(*sink_, event);
    sink_->flush();
}

void FileSink::flush() {
    sink_->flush();
}

}  // namespace razuvod::log
