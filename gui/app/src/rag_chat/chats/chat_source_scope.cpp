/*
 * Opens the files behind a chat's sources to the page by adding them to the registered
 * ChatSourceScope. Each source with a path is sent by its type to the folder rule or the media
 * rule, which resolve and check the path before the scope sees it. Their failures come back as
 * results, which the public function logs before going on to the next source.
 */
#include "rag_chat/chats/chat_source_scope.hpp"

#include <string>
#include <system_error>

#include "audio/decoder/format.hpp"
#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "rag_chat/chats/log_target.hpp"
#include "transcript/paths/recording_paths.hpp"

namespace razuvod::app::rag_chat::chats {
namespace {

namespace fs = std::filesystem;
using db::RagSourceType;

Result<void> allow_folder(ChatSourceScope& scope, const fs::path& path) {
    std::error_code error;
    // canonical also fails for a path that does not exist, so a missing folder ends here with the
    // I/O error, while an existing path that is no directory gets the error below.
    const fs::path folder = fs::canonical(path, error);
    if (error) {
        return fail(IoError(error));
    }
    if (!fs::is_directory(folder, error)) {
        return fail(Error::directory_not_found());
    }
    return scope.allow_documents(folder);
}

// The same rule as the playback of a file input: only audio the decoder reads.
Result<void> allow_media_file(ChatSourceScope& scope, const fs::path& path) {
    const fs::path file = RZ_TRY(transcript::canonicalize_file_audio_source(path));
    const std::string extension = file.extension().string();
    // The format lookup takes the extension without its dot: "talk.wav" is looked up as "wav". A
    // size below 2 means no extension or a lone dot, and nothing is looked up.
    if (extension.size() < 2 || !engine::decodable_format_from_extension(extension.substr(1))) {
        return fail(Error::audio_playback_source(AudioPlaybackSourceError::OpenFailed));
    }
    return scope.allow_file(file);
}

// Dereferences the path without a test for the types that use it, so the caller must have skipped
// sources without one.
Result<void> allow_source(ChatSourceScope& scope, const db::RagSource& source) {
    switch (source.source_type) {
        case RagSourceType::Folder:
            return allow_folder(scope, *source.path);
        case RagSourceType::Audio:
        case RagSourceType::Video:
        case RagSourceType::Camera:
            return allow_media_file(scope, *source.path);
        case RagSourceType::MeetingRecord:
        case RagSourceType::MeetingRecordCollection:
            return {};
    }
    // Reached only by a value outside the listed types, which adds nothing to the scope.
    return {};
}

}  // namespace

Result<void> allow_chat_sources_for_asset_protocol(const AppHandle& app,
                                                   const std::vector<db::RagSource>& sources,
                                                   Location where) {
    // Looked up before the loop, so a missing scope is an error even for a chat without sources.
    auto* scope = app.state->get<ChatSourceScope>();
    if (scope == nullptr) {
        return fail(Error::not_initialized("ChatSourceScope"), where);
    }
    for (const db::RagSource& source : sources) {
        if (!source.path) {
            continue;
        }
        // One source the page cannot be given must not keep the chat from opening.
        if (auto allowed = allow_source(*scope, source); !allowed) {
            RZ_WARN(CHATS_LOG_TARGET,
                    log::Fields{{"path", *source.path}, {"error", allowed.error().to_string()}},
                    "Skipped RAG chat source for the asset protocol");
        }
    }
    return {};
}

}  // namespace razuvod::app::rag_chat::chats
