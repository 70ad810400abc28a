/*
 * Decides whether a path may be cleaned up by resolving it and the data folder to canonical form
 * before comparing them. A link or ".." that leads elsewhere is therefore judged by where it ends,
 * and a path that does not exist yields none.
 */
#include "rag_chat/sources/commands/cleanup_path.hpp"

#include <algorithm>
#include <system_error>

namespace razuvod::app::rag_chat::sources {
namespace {

namespace fs = std::filesystem;

bool is_strictly_below(const fs::path& path, const fs::path& folder) {
    const auto [end_of_folder, rest] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // The whole folder must match and something must remain: "/d/x" is below "/d", while "/d"
    // itself is not.
    return end_of_folder == folder.end() && rest != path.end();
}

}  // namespace

std::optional<fs::path> meeting_record_cleanup_target(const fs::path& path,
                                                      const fs::path& data_dir) {
    std::error_code error;
    const fs::path data = fs::canonical(data_dir, error);
    if (error) {
        return std::nullopt;
    }
    fs::path resolved = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    if (is_strictly_below(resolved, data / "rag_chat" / "meeting_records") ||
        is_strictly_below(resolved, data / "rag_chat" / "meeting_record_collections")) {
        return resolved;
    }
    return std::nullopt;
}

bool is_meeting_record_cleanup_path(const fs::path& path, const fs::path& data_dir) {
    return meeting_record_cleanup_target(path, data_dir).has_value();
}

}  // namespace razuvod::app::rag_chat::sources
