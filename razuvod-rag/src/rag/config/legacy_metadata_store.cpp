#include "rag/config/legacy_metadata_store.hpp"

#include <string_view>
#include <variant>

#include "rag/config/rag_config.hpp"

namespace razuvod::rag {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CORPUS_FOLDER = ".razuvod_rag";
constexpr std::string_view ITEM_STORE_FILE = "item_meta.sqlite";

// The path without the empty last name a trailing separator leaves ("a/b/" is "a/b"), so that
// its parent and last name are those of the folder it names.
fs::path without_trailing_separator(const fs::path& path) {
    if (!path.has_filename() && path.has_relative_path()) {
        return path.parent_path();
    }
    return path;
}

// The folder that holds `path`; none for a path of one name or the root.
std::optional<fs::path> parent_of(const fs::path& path) {
    const fs::path trimmed = without_trailing_separator(path);
    fs::path parent = trimmed.parent_path();
    if (parent.empty() || parent == trimmed) {
        return std::nullopt;
    }
    return parent;
}

fs::path last_name(const fs::path& path) {
    return without_trailing_separator(path).filename();
}

}  // namespace

fs::path resolve_config_relative(const fs::path& base, const fs::path& path) {
    return path.is_absolute() ? path : base / path;
}

std::optional<fs::path> infer_legacy_metadata_store_path(const fs::path& config_path,
                                                         const RagConfig& config) {
    const std::optional<fs::path> config_folder = parent_of(config_path);
    if (config_path.filename() == "config.json" && config_folder &&
        last_name(*config_folder) == CORPUS_FOLDER) {
        return *config_folder / ITEM_STORE_FILE;
    }
    const fs::path base = config_folder.value_or(".");
    if (config.lexical_store) {
        const auto& full_text = std::get<lexical_store::FullText>(*config.lexical_store);
        if (const auto index_parent =
                parent_of(resolve_config_relative(base, full_text.index_dir))) {
            return *index_parent / ITEM_STORE_FILE;
        }
    }
    if (const auto* persistent = std::get_if<vector_store::Persistent>(&config.vector_store)) {
        const fs::path location = resolve_config_relative(base, persistent->uri);
        const std::optional<fs::path> corpus_folder = parent_of(location);
        if (last_name(location) == "vectors" && corpus_folder &&
            last_name(*corpus_folder) == CORPUS_FOLDER) {
            return *corpus_folder / ITEM_STORE_FILE;
        }
    }
    return std::nullopt;
}

}  // namespace razuvod::rag
