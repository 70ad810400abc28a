#pragma once

// A session's folder and files: opening the folder, its devices, the path of a device's
// recording for playback, and the exports. The engine stays locked only while the instance's
// sender is looked up.

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Opens the session folder (the live recording's, else the one the history records).
CommandResult<Unit> transcript_instance_open_save_directory(HistoryState& state,
                                                            TranscriptInstanceKeyView key);
// The session's devices in the order they were added; `deviceId` counts in this list.
CommandResult<List<AudioDeviceInfo>> transcript_instance_get_audio_devices(
    TranscriptInstanceKeyView key);
// The canonical path of the device's recording, or of a file input's source, made loadable by
// the page; null when a recorded device has no recording inside the session folder.
CommandResult<Opt<Text>> transcript_instance_get_audio_recording_path(HistoryState& state,
                                                                      TranscriptInstanceKeyView key,
                                                                      Usize device_id,
                                                                      AppHandle app_handle);
// Writes the transcript to `path`, replacing a file there.
CommandResult<Unit> transcript_instance_export_transcript_to_file(TranscriptInstanceKeyView key,
                                                                  Text path,
                                                                  TranscriptExportConfig config);
// Writes the chosen summaries to `path`, replacing a file there.
CommandResult<Unit> transcript_instance_export_summaries_to_file(
    TranscriptInstanceKeyView key, Text path, TranscriptSummaryExportConfig config);

}  // namespace razuvod::app::commands::bodies
