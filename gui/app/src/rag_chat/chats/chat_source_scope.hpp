#pragma once

#include <filesystem>
#include <vector>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "rag_chat/db/source_records.hpp"

namespace razuvod::app::rag_chat::chats {

// The part of the shell's asset-protocol scope a chat needs, so that the page can show the
// files its answers cite: entries only grow, for the rest of the run. Registered as a managed
// value by the window shell.
class ChatSourceScope {
  public:
    virtual ~ChatSourceScope() = default;

    // Lets the page load the documents below this folder (a canonical path): regular files
    // named .txt, .md, .pdf or .docx outside the corpus folders ".razuvod_rag".
    virtual Result<void> allow_documents(const std::filesystem::path& folder) = 0;
    // Lets the page load exactly this file (a canonical path).
    virtual Result<void> allow_file(const std::filesystem::path& file) = 0;
};

// Widens the scope to the chat's sources, in order: a folder source's documents, the file of
// an audio, video or camera source that the audio decoder reads; meeting records and sources
// without a path add nothing. A path that is missing, cannot be made canonical or is refused is
// skipped with a warning. Error::NotInitialized when no scope is registered.
Result<void> allow_chat_sources_for_asset_protocol(
    const AppHandle& app, const std::vector<db::RagSource>& sources,
    Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::chats
