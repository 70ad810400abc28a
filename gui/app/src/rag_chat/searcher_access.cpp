/*
 * Brings the RAG loop's searcher in line with one root, or drops it. An ensure runs in a fixed
 * order: engine, folder, corpus layout, chat overrides, then the loop, and the first failure ends
 * it. The overrides touch only the configuration in memory.
 */
#include "rag_chat/searcher_access.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "rag/config/rag_mode.hpp"
#include "rag/corpus/prepare_corpus.hpp"
#include "rag/rag_loop_sender.hpp"

namespace razuvod::app::rag_chat {

void apply_chat_overrides(razuvod::rag::RagConfig& config) {
    config.mode = razuvod::rag::RagMode::Hybrid;
    config.query_augment = std::nullopt;
}

Result<engine::RagEventSender> rag_loop_sender(Location where) {
    return rag::rag_loop_sender_or(Error::engine_not_initialized(), where);
}

Result<void> require_source_folder(const std::filesystem::path& root, Location where) {
    std::error_code code;
    // Takes the error code overload, so a failure does not throw. Links are followed, so a link to
    // a folder passes, and both checks below judge this one status.
    const std::filesystem::file_status status = std::filesystem::status(root, code);
    if (std::filesystem::is_directory(status)) {
        return {};
    }
    const bool missing = !std::filesystem::exists(status);
    return std::unexpected(to_error_stack(
        IoError(std::make_error_code(missing ? std::errc::no_such_file_or_directory
                                             : std::errc::not_a_directory),
                (missing ? "the source folder does not exist: " : "the source is not a folder: ") +
                    root.string()),
        where));
}

Result<razuvod::rag::RagConfig> ensure_for_source_root_without_query_augment(
    const std::filesystem::path& root, Location where) {
    const engine::RagEventSender sender = RZ_TRY(rag_loop_sender(where));
    // Has to precede the preparation, which would otherwise work on a folder that is gone.
    RZ_TRY(require_source_folder(root, where));
    razuvod::rag::RagConfig config = RZ_TRY(
        razuvod::rag::corpus::prepare_corpus_layout_with_store(root, std::nullopt, true, where));
    // Applied before the ensure, so the searcher is matched to the chat's settings and the caller
    // gets the same configuration back.
    apply_chat_overrides(config);
    RZ_TRY(engine::ensure(sender, config, where));
    return config;
}

Result<void> ensure_for_source_root(const std::filesystem::path& root, Location where) {
    RZ_TRY(ensure_for_source_root_without_query_augment(root, where));
    return {};
}

Result<void> reset_rag_searcher(Location where) {
    const engine::RagEventSender sender = RZ_TRY(rag_loop_sender(where));
    return engine::reset(sender, where);
}

}  // namespace razuvod::app::rag_chat
