#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/intake.hpp"
#include "error_stack/result.hpp"
#include "rag_chat/blocking_step.hpp"
#include "rag_chat/db/message_records.hpp"

namespace razuvod::app::rag_chat::attachments::image {

using db::RagImageAttachment;

inline constexpr std::size_t MAX_IMAGES = 4;
inline constexpr std::uint64_t MAX_IMAGE_BYTES = 10 * 1024 * 1024;
inline constexpr std::uint64_t MAX_TOTAL_IMAGE_BYTES = 20 * 1024 * 1024;
// The folder of prepared images of questions not yet sent.
inline constexpr std::string_view PENDING_FOLDER = "pending";

// "rag_chat/images" below the data folder; Error::AppDataDirectoryNotFound without one.
Result<std::filesystem::path> image_storage_dir(Location where = std::source_location::current());

// The folder of the images of one chat's sent messages: "chat-{id}".
std::string chat_image_folder_name(std::int64_t chat_id);

// Validates the images (at most 4, ids of 1 to 128 letters, digits, "_" and "-", existing
// regular files named .png, .jpg, .jpeg or .gif, at most 10 MiB each and 20 MiB together) and
// copies each under a new random name into `folder` of the images folder: the records in input
// order with `storage_path` naming the copies. A refusal (Error::DisplayToUser) copies nothing;
// a copy that fails removes every file this call wrote. An empty list touches nothing.
Result<std::vector<RagImageAttachment>> store_image_attachments(
    std::string_view folder, const std::vector<RagImageAttachment>& attachments,
    Location where = std::source_location::current());

// Refuses, with Error::DisplayToUser "添付画像が見つかりません: {name}", the first image whose
// `storage_path`, made canonical, is missing or lies outside the pending folder: a question
// sends only images prepared for it.
Result<void> require_pending_images(const std::vector<RagImageAttachment>& images,
                                    Location where = std::source_location::current());

// Removes the files among `paths` whose canonical path lies inside `folder`; any other path,
// a symbolic link out of the folder and a missing file are skipped. Never fails: other I/O
// errors are logged.
void remove_image_paths_under_dir(const std::filesystem::path& folder,
                                  const std::vector<std::string>& paths, std::string_view label);

// Removes the paths that lie in the pending folder; nothing without an images folder.
void remove_pending_image_paths(const std::vector<std::string>& paths);

// Removes the chat's image folder when it is empty.
void remove_chat_image_dir_if_empty(std::int64_t chat_id);

// Runs file work on the blocking pool and waits for it; a task that does not complete fails
// with the context "{label} task join failed".
template <class F>
auto run_image_io(std::string_view label, F work) -> std::invoke_result_t<F&> {
    return run_blocking_step(std::move(work), std::string(label) + " task join failed");
}

// store_image_attachments on the blocking pool ("image copy").
Result<std::vector<RagImageAttachment>> copy_image_attachments(
    std::string folder, std::vector<RagImageAttachment> attachments);
// remove_pending_image_paths on the blocking pool ("pending image cleanup").
Result<void> cleanup_pending_images(std::vector<std::string> paths);
// require_pending_images on the blocking pool ("pending image check").
Result<void> check_pending_images(std::vector<RagImageAttachment> images);
// Removes the chat's image copies and then its folder when empty, on the blocking pool
// ("chat image cleanup").
Result<void> cleanup_chat_images(std::vector<std::string> paths, std::int64_t chat_id);

}  // namespace razuvod::app::rag_chat::attachments::image
