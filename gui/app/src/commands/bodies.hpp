#pragma once

// The bodies of the wired rows of the command list that belong to no other subsystem's
// folder: build and system information.

#include "commands/command_types.hpp"
#include "settings/settings_commands.hpp"

#include "glossary_terms/glossary_commands.hpp"
#include "glossary_terms/glossary_reading.hpp"
#include "llm/llm_commands.hpp"
#include "llm_postprocess_cancel/llm_postprocess_cancel.hpp"
#include "llm_tasks/llm_postprocess_restart.hpp"
#include "model/model_commands.hpp"
#include "rag/folder_commands.hpp"
#include "rag_chat/attachments/image/image_commands.hpp"
#include "rag_chat/chats/chat_commands.hpp"
#include "rag_chat/messages/message_commands.hpp"
#include "rag_chat/sources/commands/source_commands.hpp"
#include "recording/device_commands.hpp"
#include "recording/setup_commands.hpp"
#include "recording_control/capture_control.hpp"
#include "recording_control/recording_start.hpp"
#include "system/system_commands.hpp"
#include "transcript/history/debug_commands.hpp"
#include "transcript/history/history_commands.hpp"
#include "transcript/history/search_commands.hpp"
#include "transcript/instance/file_commands.hpp"
#include "transcript/instance/speaker_commands.hpp"
#include "transcript/instance/summary_commands.hpp"
#include "transcript/instance/variant_commands.hpp"

#include "transcript/instance/lifecycle_commands.hpp"
#include "transcript/observer/summarizing_commands.hpp"
#include "transcript_pipeline/pipeline_commands.hpp"

#include "summarize_task/summarize_task_commands.hpp"
#include "transcript/restore/restore_session.hpp"

namespace razuvod::app::commands::bodies {

// A snapshot of the machine and its compute devices.
SysInfo get_sys_info();
// The source branch the build was made from; empty for the main and release branches.
Text get_show_git_branch_name();
// Always false: release builds are the only builds the front-end sees as such.
bool is_debug_assertions();
// "{engine version} ( {build identifier} )", as "1.4.0 ( 2755014 )".
Text get_version();
// RAZUVOD_BUILD_TITLE as it was set when the build was configured; empty when it was not.
Text get_build_title();

}  // namespace razuvod::app::commands::bodies
