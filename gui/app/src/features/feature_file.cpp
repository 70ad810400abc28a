/*
 * Reads feature files leniently and writes them strictly. A read gives one parsed tree or nothing,
 * without the cause; a write first indents the compact text and replaces the file only once that
 * has worked, so text that is not JSON leaves the old file untouched.
 */
#include "features/feature_file.hpp"

#include <nlohmann/json.hpp>

#include "env/data_dir.hpp"
#include "error/error.hpp"
#include "file/read_file.hpp"
#include "file/replacement_file.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"

namespace razuvod::app::features {

std::optional<json::Tree> read_feature_file(const std::filesystem::path& file) {
    auto text = read_file_if_exists(file);
    // Two levels: the outer one is empty when reading failed, the inner one when there is no file;
    // callers see no difference.
    if (!text || !*text) {
        return std::nullopt;
    }
    return read_feature_text(**text);
}

std::optional<json::Tree> read_feature_text(std::string_view text) {
    auto tree = json::parse(text);
    if (!tree) {
        return std::nullopt;
    }
    return std::move(*tree);
}

std::optional<std::string> feature_file_text(std::string_view compact_json) {
    // The compact text keeps the field order; ordered_json keeps it through the indentation.
    const auto tree = nlohmann::ordered_json::parse(compact_json, nullptr, false);
    // With exceptions switched off in the parse call, bad text shows up as a discarded value,
    // which must be caught before dumping.
    if (tree.is_discarded()) {
        return std::nullopt;
    }
    return tree.dump(2);
}

Result<void> write_feature_file(const std::filesystem::path& file, std::string_view compact_json,
                                Location where) {
    const std::optional<std::string> text = feature_file_text(compact_json);
    if (!text) {
        return fail(Error::other("not JSON text: " + file.filename().string()), where);
    }
    return replace_file_contents(file, *text, where);
}

Result<std::filesystem::path> feature_folder(Location where) {
    const std::optional<std::filesystem::path> folder = RZ_TRY_AT(where, env::branch_data_dir());
    if (!folder) {
        return fail(Error::app_data_directory_not_found(), where);
    }
    return *folder;
}

}  // namespace razuvod::app::features
