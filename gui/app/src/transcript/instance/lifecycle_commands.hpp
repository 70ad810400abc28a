#pragma once

// The commands that ask about one transcript instance and end its life. Each finds the
// instance by its key under the engine lock (instance_command.hpp): the lock stays held across
// the request for the quick questions and for finalize, and is released before the data
// requests, which may take long.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Whether the key names an instance whose loop still receives; a stale key answers false.
CommandResult<bool> transcript_instance_is_alive(TranscriptInstanceKeyView key);
// Whether any lease on the instance (a capture pipeline, an LLM task) is still held.
CommandResult<bool> transcript_instance_is_task_alive(TranscriptInstanceKeyView key);
// The state the instance last published; never waits for a change.
CommandResult<TranscriptInstanceState> transcript_instance_get_state(TranscriptInstanceKeyView key);
// The title of the instance's active history session; KeyNotFound when the instance has no
// history session or the history holds it as active no more.
CommandResult<Text> transcript_instance_get_title(HistoryState& state,
                                                  TranscriptInstanceKeyView key);
// The transcriptions that have segments, ordered by their earliest segment.
CommandResult<List<TranscriptDataV1>> transcript_instance_get_all_transcript_data(
    TranscriptInstanceKeyView key);
// Every stored summary, intermediate and final, in the order stored.
CommandResult<List<TranscriptSummaryV1>> transcript_instance_get_all_summaries(
    TranscriptInstanceKeyView key);
// Signals the instance's LLM post-processing that it may proceed; the instance stays open.
CommandResult<Unit> transcript_instance_postprocess(TranscriptInstanceKeyView key);
// Waits until the instance's pipelines have ended, so every row of the audio they captured is
// stored (cancelling their transcription meanwhile ends that wait), then until its LLM
// post-processing has finished its last pass (stopping it meanwhile ends the wait), recounts the
// statistics of the instance's active history session, then closes the instance for good: its
// key is stale afterwards. Holds the transcript's post-processing lock throughout, so a restart
// of the LLM tasks runs before it or finds the instance closed. Null without an engine; a key
// that names no slot fails with NotFound "Transcript instance"; a failed recount leaves the
// instance open.
CommandResult<Unit> transcript_instance_finalize(HistoryState& state,
                                                 TranscriptInstanceKeyView key);

}  // namespace razuvod::app::commands::bodies
