#pragma once

#include <filesystem>
#include <source_location>

#include "engine/event_loop/rag/rag_event.hpp"
#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"

namespace razuvod::app::rag_chat {

// The chat's settings over a root's own configuration: hybrid search, no query augmentation.
// The root's "config.json" is left as it is.
void apply_chat_overrides(razuvod::rag::RagConfig& config);

// A copy of the "RAG" loop's sender; EngineNotInitialized (the application's) while the
// engine slot is empty.
Result<engine::RagEventSender> rag_loop_sender(Location where = std::source_location::current());

// Fails with an I/O error naming `root`, a source's folder, unless it is an existing folder: a
// folder removed since the source was added must not come back, empty, in its place.
Result<void> require_source_folder(const std::filesystem::path& root,
                                   Location where = std::source_location::current());

// Prepares the corpus folder of `root` (persistent vector store), applies the chat's overrides
// and makes the loop's searcher match the result, which is returned. Callers hold RAG_OP_MUTEX.
// Without an engine, or when `root` is not an existing folder (require_source_folder), nothing
// is touched.
Result<razuvod::rag::RagConfig> ensure_for_source_root_without_query_augment(
    const std::filesystem::path& root, Location where = std::source_location::current());
// The same, the configuration dropped.
Result<void> ensure_for_source_root(const std::filesystem::path& root,
                                    Location where = std::source_location::current());

// Makes the loop drop its searcher, so the next ensure builds one from the files on disk.
// Callers hold RAG_OP_MUTEX and reset before they delete a corpus folder.
Result<void> reset_rag_searcher(Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat
