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

Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path,
                                                       Location where) {
    return RZ_TRY_AT(where, read_regular_file_if_exists(path, RECORD_FILE_LIMIT_BYTES));
}

}  // namespace razuvod::rag::corpus
