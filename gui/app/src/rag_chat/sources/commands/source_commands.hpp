#pragma once

// The bodies of the source commands: list, create (folders, meeting records, the collection),
// pin, reindex, read the ingest report and delete chat sources, and which sessions a meeting
// record can be made of. Creating and reindexing start
// the source's ingestion in the background and return at once.

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

CommandResult<RagSourcesListResponse> rag_sources_list(RagChatDb& db, Opt<RagSourceType> type,
                                                       Opt<bool> pinned, Opt<Text> search);
CommandResult<RagSource> rag_sources_create(RagChatDb& db, RagCreateSourceRequest req,
                                            AppHandle app_handle);
CommandResult<RagSource> rag_sources_create_meeting_record(RagChatDb& db,
                                                           HistoryState& history_state,
                                                           RagCreateMeetingRecordSourceRequest req,
                                                           AppHandle app_handle);
// The sessions among `session_ids` whose databases hold a summary, in the order given: those a
// meeting record can be made of. A session the history cannot open is left out.
CommandResult<List<Text>> rag_sources_sessions_with_summaries(HistoryState& history_state,
                                                              List<Text> session_ids);
CommandResult<RagSource> rag_sources_create_meeting_record_collection(RagChatDb& db,
                                                                      HistoryState& history_state,
                                                                      AppHandle app_handle);
CommandResult<RagSource> rag_sources_set_pin(RagChatDb& db, I64 source_id, bool pinned);
CommandResult<Opt<IngestLoadReport>> rag_sources_ingest_report(RagChatDb& db, I64 source_id);
CommandResult<RagSource> rag_sources_reindex(RagChatDb& db, HistoryState& history_state,
                                             I64 source_id, AppHandle app_handle);
// Removes the source's rows; a meeting record's corpus folder below the data folder goes too.
CommandResult<Unit> rag_sources_delete(RagChatDb& db, I64 source_id, AppHandle app_handle);

}  // namespace razuvod::app::commands::bodies
