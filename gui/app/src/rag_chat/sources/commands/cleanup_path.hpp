#pragma once

#include <filesystem>
#include <optional>

namespace razuvod::app::rag_chat::sources {

// The canonical path when it lies below "rag_chat/meeting_records" or
// "rag_chat/meeting_record_collections" of the canonical data folder (compared by whole
// components; the two folders themselves do not count); none otherwise, and when either cannot
// be resolved.
std::optional<std::filesystem::path> meeting_record_cleanup_target(
    const std::filesystem::path& path, const std::filesystem::path& data_dir);

// Whether meeting_record_cleanup_target finds the path.
bool is_meeting_record_cleanup_path(const std::filesystem::path& path,
                                    const std::filesystem::path& data_dir);

}  // namespace razuvod::app::rag_chat::sources
