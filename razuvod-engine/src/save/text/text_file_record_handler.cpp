/*
 * Formats each transcription as one line and writes it through a stdio stream with a buffer of its
 * own. create opens the file and attaches the buffer, record flushes after its last line, and the
 * destructor closes the file, so initialize and finalize have nothing to do.
 */
#include "save/text/text_file_record_handler.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <system_error>

#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {
namespace {

// "[mm:ss][mm:ss] " for a start on the audio and on the global time line; fractions of a
// second are dropped and minutes go on past the hour.
std::string line_prefix(std::chrono::nanoseconds start, std::chrono::nanoseconds global_start) {
    // 3725.9 seconds give 3725, printed as 62:05.
    auto start_seconds = std::chrono::floor<std::chrono::seconds>(start).count();
    auto global_seconds = std::chrono::floor<std::chrono::seconds>(global_start).count();
    return fmt::format("[{:02}:{:02}][{:02}:{:02}] ", start_seconds / 60, start_seconds % 60,
                       global_seconds / 60, global_seconds % 60);
}

}  // namespace

Result<std::unique_ptr<TextFileRecordHandler>> TextFileRecordHandler::create(
    const std::filesystem::path& path) {
    if (!path.has_parent_path())
        return fail(EngineError::no_parent(path.string()));
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return fail(IoError::last_os_error());
    auto buffer = std::make_unique<char[]>(kBufferSize);
    // Must come before any other operation on the stream, which then uses this memory until it is
    // closed.
    std::setvbuf(file, buffer.get(), _IOFBF, kBufferSize);
    return std::unique_ptr<TextFileRecordHandler>(
        new TextFileRecordHandler(file, std::move(buffer)));
}

TextFileRecordHandler::~TextFileRecordHandler() {
    // The destructor's body runs before the members are destroyed, so the buffer still exists
    // while closing flushes it.
    std::fclose(file_);
}

Result<void> TextFileRecordHandler::initialize() {
    return {};
}

Result<void> TextFileRecordHandler::record(const std::vector<TranscriptionOutput>& outputs) {
    if (outputs.empty())
        return {};
    for (const TranscriptionOutput& output : outputs) {
        if (output.texts.empty())
            continue;
        // Only the first piece's times reach the line; the other pieces add just their text.
        const TranscriptText& first = output.texts.front();
        std::string line = line_prefix(first.start, first.global_start);
        for (const TranscriptText& piece : output.texts)
            line += piece.text;
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size())
            return fail(IoError::last_os_error());
    }
    // A buffered fwrite may succeed without reaching the disk, so a write error can first show up
    // here.
    if (std::fflush(file_) != 0)
        return fail(IoError::last_os_error());
    return {};
}

Result<void> TextFileRecordHandler::finalize() {
    return {};
}

}  // namespace razuvod::engine
