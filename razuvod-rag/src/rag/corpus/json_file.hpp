#pragma once

// The record files of a corpus folder: written as pretty JSON through a replacement file, so a
// failed write leaves the previous file whole, and read back with an absent file as none. The
// folder may come from elsewhere: a link in a file's place is replaced, never written or read
// through, and only a regular file within RECORD_FILE_LIMIT_BYTES is read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "error_stack/intake.hpp"
#include "error_stack/result.hpp"
#include "json/read_text.hpp"
#include "json/writer.hpp"

namespace razuvod::rag::corpus {

// The largest record file read; a manifest of a million files stays well below it.
inline constexpr std::uint64_t RECORD_FILE_LIMIT_BYTES = std::uint64_t{256} << 20;

// Replaces the file at `path` with the pretty form of the compact JSON text `compact`.
Result<void> replace_with_pretty_json(const std::filesystem::path& path, std::string_view compact,
                                      Location where);
// As replace_with_pretty_json, but a regular file that already holds exactly that text is left
// as it is: a corpus is prepared before every search, and rewriting (and syncing) its unchanged
// records each time costs more than the search.
Result<void> replace_with_pretty_json_if_changed(const std::filesystem::path& path,
                                                 std::string_view compact, Location where);
// The file's text; none when it does not exist. A link, a FIFO, a device or a folder in its place
// is refused, and so is a file of more than RECORD_FILE_LIMIT_BYTES.
Result<std::optional<std::string>> read_text_if_exists(
    const std::filesystem::path& path, Location where = std::source_location::current());

// The compact JSON text of `value`.
template <class T>
std::string compact_json(const T& value) {
    std::string compact;
    json::Writer writer(compact);
    write_json(writer, value);
    return compact;
}

// Replaces the file at `path` with `value` as pretty JSON (two spaces a level).
template <class T>
Result<void> write_json_file(const std::filesystem::path& path, const T& value,
                             Location where = std::source_location::current()) {
    return replace_with_pretty_json(path, compact_json(value), where);
}

// As write_json_file, leaving a file that already holds that text untouched.
template <class T>
Result<void> write_json_file_if_changed(const std::filesystem::path& path, const T& value,
                                        Location where = std::source_location::current()) {
    return replace_with_pretty_json_if_changed(path, compact_json(value), where);
}

// The record in the file at `path`; none when the file does not exist. Another read failure,
// or a text that is not the record, is returned.
template <class T>
Result<std::optional<T>> read_json_file(const std::filesystem::path& path,
                                        Location where = std::source_location::current()) {
    const std::optional<std::string> text = RZ_TRY_AT(where, read_text_if_exists(path, where));
    if (!text) {
        return std::nullopt;
    }
    json::ReadResult<T> value = json::read_text<T>(*text);
    if (!value) {
        return std::unexpected(to_error_stack(std::move(value.error()), where));
    }
    return std::optional<T>(std::move(*value));
}

}  // namespace razuvod::rag::corpus
