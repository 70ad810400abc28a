/*
 * Turns compact JSON text into pretty-printed record files and reads such files back as plain
 * text. The templates in the header serialize and parse the records around these functions.
 */
#include "rag/corpus/json_file.hpp"

#include "file/read_file.hpp"
#include "file/replacement_file.hpp"
#include "json/pretty_text.hpp"

namespace razuvod::rag::corpus {

Result<void> replace_with_pretty_json(const std::filesystem::path& path, std::string_view compact,
                                      Location where) {
    RZ_TRY_AT(where, replace_file_contents_without_following(path, json::pretty_text(compact)));
    return {};
}

Result<void> replace_with_pretty_json_if_changed(const std::filesystem::path& path,
                                                 std::string_view compact, Location where) {
    std::string pretty = json::pretty_text(compact);
    // A link, a FIFO or an unreadable file in the record's place is replaced, as always.
    const Result<std::optional<std::string>> current =
        read_regular_file_if_exists(path, RECORD_FILE_LIMIT_BYTES);
    // Three conditions must hold before the write is skipped: the read succeeded, the file exists,
    // and its text equals `pretty` byte for byte. A file with the same values but other spacing is
    // therefore rewritten.
    if (current && *current && **current == pretty) {
        return {};
    }
    RZ_TRY_AT(where, replace_file_contents_without_following(path, pretty));
    return {};
}

Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path,
                                                       Location where) {
    return RZ_TRY_AT(where, read_regular_file_if_exists(path, RECORD_FILE_LIMIT_BYTES));
}

}  // namespace razuvod::rag::corpus
