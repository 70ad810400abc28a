/*
 * Runs each source command as a lambda inside process_result_async, whose result becomes the
 * CommandResult. Database work goes through run_db_step or a blocking task, and ingestions are
 * started through the SourceJobs registered with the app. Commands that need those jobs look them
 * up first, so a missing registration fails before a row changes; the row is written next and the
 * job is spawned last. A reindex finds its target, loads the history it needs, sets the status and
 * only then starts the job. A deletion commits the row removal before it touches a corpus folder.
 */
#include "rag_chat/sources/commands/source_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "env/data_dir.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "rag/corpus/ingest_report_files.hpp"
#include "rag_chat/db/db_task.hpp"
#include "rag_chat/db/queries.hpp"
#include "rag_chat/sources/commands/cleanup_path.hpp"
#include "rag_chat/sources/commands/log_target.hpp"
#include "rag_chat/sources/commands/source_jobs.hpp"
#include "rag_chat/sources/commands/source_store.hpp"
#include "rag_chat/sources/meeting_record/documents.hpp"
#include "rag_chat/sources/meeting_record/history.hpp"
#include "rag_chat/sources/meeting_record/roots.hpp"
#include "rag_chat/sources/meeting_record/source_rows.hpp"
#include "utf8/path_text.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::app::commands::bodies {
namespace {

namespace fs = std::filesystem;
namespace meeting_record = rag_chat::sources::meeting_record;
using rag_chat::db::run_db_step;
using rag_chat::sources::SourceJobs;
using utf8::path_text;

// Waits for the loader, then sets the source to "indexing" and reads it back: the loader's
// failure changes nothing.
template <class Loader>
auto prepare_source_reindex(const RagChatDb& db, std::int64_t source_id, Loader loader)
    -> Result<std::pair<RagSource, typename std::invoke_result_t<Loader&>::value_type>> {
    // Leaving here on a failed load matters because the caller then starts no job: a row already
    // marked would stay at "indexing" with no ingestion to move it on.
    auto loaded = RZ_TRY(loader());
    auto joined =
        with_context(rt::spawn_blocking([db, source_id]() -> Result<RagSource> {
                         // The task holds its own copies of db and the id and opens its connection
                         // on the blocking thread, so no connection is shared between threads.
                         sqlite::Connection connection = RZ_TRY(db.open());
                         return rag_chat::sources::mark_source_reindexing(connection, source_id);
                     }).join(),
                     [] { return "RAG reindex preparation task join failed"; });
    // Two results are nested: the inner RZ_TRY unwraps the join of the task, the outer one what
    // the task itself returned.
    RagSource source = RZ_TRY(RZ_TRY(std::move(joined)));
    return std::pair{std::move(source), std::move(loaded)};
}

// The loaded value of a reindex with nothing to load, since a loader must return a Result and the
// pair needs a second half.
struct Nothing {};

// The source as a reindex finds it, with the root its job is to use.
struct ReindexTarget {
    // Decides which branch of rag_sources_reindex runs; audio, video and camera are not stored
    // here, as find_reindex_target refuses them.
    RagSourceType type;
    // The stored path for a folder or the collection; for a meeting record, the folder
    // meeting_record_ingest_root picks.
    fs::path root;
    // For a meeting record, the id of its transcript history session. It may be absent, and
    // rag_sources_reindex refuses a meeting record without it.
    std::optional<std::string> source_ref;
};

// The order of the checks decides which error is reported: unknown source, unreadable kind,
// unsupported kind, then missing path. Nothing is written here, so a refusal leaves the source's
// status as it was.
Result<ReindexTarget> find_reindex_target(sqlite::Connection& connection, std::int64_t source_id) {
    auto info = RZ_TRY(rag_chat::db::get_source_info_with_ref(connection, source_id));
    if (!info) {
        return fail(Error::session_not_found());
    }
    const RagSourceType type = RZ_TRY(rag_chat::db::parse_source_type(info->kind));
    // The switch in rag_sources_reindex sends every kind other than Folder and MeetingRecord to
    // the collection job. Turning these three away here keeps them out of that branch; a newly
    // added kind needs the same decision.
    if (type == RagSourceType::Audio || type == RagSourceType::Video ||
        type == RagSourceType::Camera) {
        return fail(Error::reindex_unsupported_source_type());
    }
    // Checked for every kind that is left, so the dereference below and meeting_record_ingest_root
    // both get a path that is set.
    if (!info->path) {
        return fail(Error::folder_source_path_missing());
    }
    fs::path root = *info->path;
    // The stored status is one of the inputs that choose the root, so this has to run before
    // prepare_source_reindex overwrites it with "indexing". An absent source_ref goes in as an
    // empty string; the missing id itself is refused later, in rag_sources_reindex.
    if (type == RagSourceType::MeetingRecord) {
        root = path_text(RZ_TRY(meeting_record::meeting_record_ingest_root(
            info->path, rag_chat::db::parse_source_status(info->ingest_status),
            info->source_ref.value_or(""))));
    }
    return ReindexTarget{type, std::move(root), std::move(info->source_ref)};
}

// Removes a meeting record's corpus folder, never failing the deletion: problems are logged.
void remove_meeting_record_corpus(SourceJobs& jobs, const fs::path& path) {
    auto data = env::branch_data_dir();
    // Two cases end here: the lookup failed, which adds its error to the log fields, or it
    // succeeded without a folder, which logs the path alone. Without a data folder there is
    // nothing to check the path against, so the corpus stays on disk.
    if (!data || !*data) {
        log::Fields fields{{"path", path.string()}};
        if (!data) {
            fields.emplace_back("error", data.error().to_string());
        }
        RZ_WARN(SOURCE_COMMANDS_LOG_TARGET, std::move(fields),
                "Failed to resolve branch data directory for meeting record RAG cache cleanup");
        return;
    }
    // The folder the check resolved is removed, not a link that led to it.
    const std::optional<fs::path> target =
        rag_chat::sources::meeting_record_cleanup_target(path, **data);
    // No target means the check did not yield a folder to remove. The corpus is left in place and,
    // unlike above, no warning is logged here.
    if (!target) {
        return;
    }
    // The lambda borrows path and target by reference, so it has to finish before
    // with_searcher_released returns. That call hands no result back, which is why the outcome is
    // handled inside the lambda.
    jobs.with_searcher_released([&] {
        const Result<void> removed = [&]() -> Result<void> {
            // Joining the blocking task here keeps the lambda from ending before the files are
            // gone; otherwise a search or ingestion could start on a corpus that is half removed.
            return RZ_TRY(to_error_stack(rt::spawn_blocking([path = *target]() -> Result<void> {
                                             std::error_code error;
                                             fs::remove_all(path, error);
                                             // A folder that is already gone, or vanishes during
                                             // the removal, counts as removed and causes no
                                             // warning.
                                             if (error &&
                                                 error != std::errc::no_such_file_or_directory) {
                                                 return fail(IoError(error));
                                             }
                                             return {};
                                         }).join()));
        }();
        if (!removed) {
            RZ_WARN(SOURCE_COMMANDS_LOG_TARGET,
                    log::Fields{{"path", path.string()}, {"error", removed.error().to_string()}},
                    "Failed to remove meeting record RAG cache");
        }
    });
}

}  // namespace

CommandResult<RagSourcesListResponse> rag_sources_list(RagChatDb& db, Opt<RagSourceType> type,
                                                       Opt<bool> pinned, Opt<Text> search) {
    return process_result_async([&] {
        // The filters are moved into the step's own capture, so the step does not refer back to
        // the command's parameters.
        return run_db_step(db, [query = rag_chat::sources::SourceListQuery{
                                    .type = type,
                                    .pinned = pinned,
                                    .search = std::move(search)}](sqlite::Connection& connection) {
            return rag_chat::sources::list_sources(connection, query);
        });
    });
}

CommandResult<RagSource> rag_sources_create(RagChatDb& db, RagCreateSourceRequest req,
                                            AppHandle app_handle) {
    return process_result_async([&]() -> Result<RagSource> {
        SourceJobs* jobs = RZ_TRY(rag_chat::sources::source_jobs(app_handle));
        RagSource source = RZ_TRY(run_db_step(db, [req](sqlite::Connection& connection) {
            return rag_chat::sources::create_source(connection, req);
        }));
        // Other kinds, and a folder without a path, are stored and start no job. The record
        // returned was built before the job started, so it says idle even if the ingestion is
        // already running.
        if (source.source_type == RagSourceType::Folder && source.path) {
            jobs->spawn_folder_ingest(app_handle, db, source.id, *source.path);
        }
        return source;
    });
}

CommandResult<RagSource> rag_sources_create_meeting_record(RagChatDb& db,
                                                           HistoryState& history_state,
                                                           RagCreateMeetingRecordSourceRequest req,
                                                           AppHandle app_handle) {
    return process_result_async([&]() -> Result<RagSource> {
        SourceJobs* jobs = RZ_TRY(rag_chat::sources::source_jobs(app_handle));
        // The trimmed id is used from here on for the history lookup, the root and the job alike:
        // " abc " becomes "abc", and an id of blanks is refused as empty.
        const std::string session_id(utf8::trim_white_space(req.transcript_history_id));
        if (session_id.empty()) {
            return fail(Error::display_to_user("文字起こし履歴IDが空です。"));
        }
        meeting_record::MeetingRecordHistoryEntry entry =
            RZ_TRY(meeting_record::load_meeting_record_history_entry(history_state, session_id));
        // Refused before anything is stored: a source that could only fail is never added.
        if (!RZ_TRY(meeting_record::has_meeting_record_summaries(entry.data_file_path))) {
            return fail(Error::display_to_user(
                std::string(meeting_record::no_meeting_record_summary_text())));
        }
        // A missing name and a blank one both end up empty and give way to the history entry's
        // title: " Weekly " is stored as "Weekly", while "   " takes the title. The view points
        // into req.name, so that text must not change until name is built.
        const std::string_view trimmed_name =
            req.name ? utf8::trim_white_space(*req.name) : std::string_view();
        const std::string name = trimmed_name.empty() ? entry.title : std::string(trimmed_name);
        const fs::path root = RZ_TRY(meeting_record::meeting_record_source_root(session_id));
        meeting_record::PreparedSource prepared =
            RZ_TRY(run_db_step(db, [&](sqlite::Connection& connection) {
                return meeting_record::prepare_meeting_record_source(connection, session_id, name,
                                                                     root);
            }));
        // The job gets prepared.root, the folder the database step settled on, not the root that
        // was proposed to it. The entry is moved in last, after its title and data path have been
        // used.
        jobs->spawn_meeting_record_ingest(app_handle, db,
                                          {.source_id = prepared.source.id,
                                           .root = prepared.root,
                                           .session_id = session_id,
                                           .entry = std::move(entry)});
        return std::move(prepared.source);
    });
}

CommandResult<List<Text>> rag_sources_sessions_with_summaries(HistoryState& history_state,
                                                              List<Text> session_ids) {
    return process_result_async([&]() -> Result<List<Text>> {
        List<Text> found;
        for (std::string& session_id : session_ids) {
            // A session whose database cannot be found or read has no meeting record.
            auto entry =
                meeting_record::load_meeting_record_history_entry(history_state, session_id);
            if (!entry) {
                continue;
            }
            const Result<bool> held =
                meeting_record::has_meeting_record_summaries(entry->data_file_path);
            // A failed check is treated like a missing summary, so one unreadable database cannot
            // fail the answer for the other sessions. Repeated ids are not merged: for "a", "b",
            // "a" with a summary only in "a", the result is "a", "a".
            if (held && *held) {
                found.push_back(std::move(session_id));
            }
        }
        return found;
    });
}

CommandResult<RagSource> rag_sources_create_meeting_record_collection(RagChatDb& db,
                                                                      HistoryState& history_state,
                                                                      AppHandle app_handle) {
    return process_result_async([&]() -> Result<RagSource> {
        SourceJobs* jobs = RZ_TRY(rag_chat::sources::source_jobs(app_handle));
        const fs::path root =
            path_text(RZ_TRY(meeting_record::meeting_record_collection_source_root()));
        // Loaded before the row is prepared, so a history that cannot be read does not leave
        // behind a collection source without a job.
        auto entries =
            RZ_TRY(meeting_record::load_all_meeting_record_history_entries(history_state));
        RagSource source = RZ_TRY(run_db_step(db, [&](sqlite::Connection& connection) {
            return meeting_record::prepare_meeting_record_collection_source(connection, root);
        }));
        // With reset off, the job keeps the existing corpus and adds the entries it does not hold
        // yet, so running this command again extends the collection instead of rebuilding it.
        jobs->spawn_meeting_record_collection_ingest(
            app_handle, db,
            {.source_id = source.id, .root = root, .entries = std::move(entries), .reset = false});
        return source;
    });
}

CommandResult<RagSource> rag_sources_set_pin(RagChatDb& db, I64 source_id, bool pinned) {
    return process_result_async([&] {
        return run_db_step(db, [source_id, pinned](sqlite::Connection& connection) {
            return rag_chat::sources::set_source_pin(connection, source_id, pinned);
        });
    });
}

CommandResult<Opt<IngestLoadReport>> rag_sources_ingest_report(RagChatDb& db, I64 source_id) {
    return process_result_async([&]() -> Result<Opt<IngestLoadReport>> {
        // The row lookup and the reading of the report file share one blocking task, so neither
        // holds up the calling thread's other work.
        auto joined = rt::spawn_blocking([db, source_id]() -> Result<Opt<IngestLoadReport>> {
                          sqlite::Connection connection = RZ_TRY(db.open());
                          auto info = RZ_TRY(rag_chat::db::get_source_info(connection, source_id));
                          if (!info) {
                              return fail(Error::session_not_found());
                          }
                          // Compares the stored text without parsing it, so an unknown kind is
                          // refused as unsupported and not as a parse failure.
                          if (info->kind != "folder") {
                              return fail(Error::ingest_report_unsupported_source_type());
                          }
                          // Unlike in a reindex, a folder without a path is no error here: the
                          // command succeeds with no report.
                          if (!info->path) {
                              return std::nullopt;
                          }
                          return RZ_TRY(razuvod::rag::corpus::read_ingest_report(*info->path));
                      }).join();
        // RZ_TRY unwraps only the join; the task's own result, error included, is returned as it
        // is.
        return RZ_TRY(to_error_stack(std::move(joined)));
    });
}

CommandResult<RagSource> rag_sources_reindex(RagChatDb& db, HistoryState& history_state,
                                             I64 source_id, AppHandle app_handle) {
    return process_result_async([&]() -> Result<RagSource> {
        SourceJobs* jobs = RZ_TRY(rag_chat::sources::source_jobs(app_handle));
        ReindexTarget target = RZ_TRY(run_db_step(db, [source_id](sqlite::Connection& connection) {
            return find_reindex_target(connection, source_id);
        }));
        switch (target.type) {
            case RagSourceType::Folder: {
                // The status is set before the job is spawned. The other way round, this write
                // could land on top of a status that a quick job had already reported.
                RagSource source = RZ_TRY(prepare_source_reindex(db, source_id, [] {
                                       return Result<Nothing>(Nothing{});
                                   })).first;
                jobs->spawn_folder_reindex(app_handle, db, source_id, target.root);
                return source;
            }
            case RagSourceType::MeetingRecord: {
                // Tested before prepare_source_reindex, so a meeting record without a history id
                // keeps its old status.
                if (!target.source_ref) {
                    return fail(
                        Error::display_to_user("MeetingRecordソースの履歴IDが見つかりません。"));
                }
                const std::string session_id = *target.source_ref;
                auto [source, entry] = RZ_TRY(prepare_source_reindex(db, source_id, [&] {
                    return meeting_record::load_meeting_record_history_entry(history_state,
                                                                             session_id);
                }));
                jobs->spawn_meeting_record_ingest(app_handle, db,
                                                  {.source_id = source_id,
                                                   .root = target.root,
                                                   .session_id = session_id,
                                                   .entry = std::move(entry)});
                // Source is a structured binding, which a plain return would copy, so the move is
                // spelled out.
                return std::move(source);
            }
            // The collection's branch. Its reset flag is on, so the job starts from an empty
            // corpus and state and reads every loaded entry again, where creation only adds the
            // missing ones.
            default: {
                auto [source, entries] = RZ_TRY(prepare_source_reindex(db, source_id, [&] {
                    return meeting_record::load_all_meeting_record_history_entries(history_state);
                }));
                jobs->spawn_meeting_record_collection_ingest(app_handle, db,
                                                             {.source_id = source_id,
                                                              .root = target.root,
                                                              .entries = std::move(entries),
                                                              .reset = true});
                return std::move(source);
            }
        }
    });
}

CommandResult<Unit> rag_sources_delete(RagChatDb& db, I64 source_id, AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        SourceJobs* jobs = RZ_TRY(rag_chat::sources::source_jobs(app_handle));
        // If this step fails, for an unknown id for example, no folder has been touched. Once it
        // succeeds the command does too: a corpus that cannot be removed shows only in the log.
        const std::optional<fs::path> cleanup =
            RZ_TRY(run_db_step(db, [source_id](sqlite::Connection& connection) {
                return rag_chat::sources::delete_source(connection, source_id);
            }));
        // Set only for meeting records and the collection. A folder source gives no path, so the
        // folder it was reading is left alone.
        if (cleanup) {
            remove_meeting_record_corpus(*jobs, *cleanup);
        }
        return Unit{};
    });
}

}  // namespace razuvod::app::commands::bodies
