#pragma once

// The files of the feature records: one JSON object each, directly in the data folder,
// pretty-printed (two spaces per level, keys in field order, no line break at the end) and
// replaced whole at every change.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "json/tree_fwd.hpp"
#include "json/writer.hpp"

namespace razuvod::app::features {

// The file's one JSON value; none when it is missing, unreadable, not one JSON value with
// nothing but white space after it, or holds a key twice.
std::optional<json::Tree> read_feature_file(const std::filesystem::path& file);

// The JSON value of a feature file's text, as read_feature_file takes it.
std::optional<json::Tree> read_feature_text(std::string_view text);

// `compact_json` (as the JSON writer writes it) pretty-printed as the file holds it; none when
// it is not JSON text.
std::optional<std::string> feature_file_text(std::string_view compact_json);

// Replaces the file with `compact_json` (as the JSON writer writes it) pretty-printed.
Result<void> write_feature_file(const std::filesystem::path& file, std::string_view compact_json,
                                Location where = std::source_location::current());

// Replaces the file with the record's JSON form pretty-printed.
template <class Record>
Result<void> write_feature_record(const std::filesystem::path& file, const Record& record,
                                  Location where = std::source_location::current()) {
    std::string text;
    json::Writer writer(text);
    write_json(writer, record);
    return write_feature_file(file, text, where);
}

// The data folder, created when missing; AppDataDirectoryNotFound when there is none.
Result<std::filesystem::path> feature_folder(Location where = std::source_location::current());

}  // namespace razuvod::app::features
