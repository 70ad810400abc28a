#pragma once

// The glossary editor's commands: each sends one request to the engine's glossary loop and
// answers its reply. The engine stays locked until the reply has come, so edits and other
// holders of the engine wait for each other. Before the glossary database has been handed to
// the engine the lists answer [] and the edits fail with EngineNotInitialized.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Whether the engine holds a glossary loop; false without an engine.
bool transcript_is_glossary_database_available();
CommandResult<List<GlossaryGroup>> transcript_get_all_glossary_groups();
CommandResult<List<GlossaryTerm>> transcript_get_all_glossary_terms();
CommandResult<I64> transcript_create_glossary_group(Text name);
CommandResult<Unit> transcript_delete_glossary_group(I64 group_id);
// The term's "id" is not used; the store derives the normalized form from the surface.
CommandResult<I64> transcript_add_glossary_term(GlossaryTerm term);
CommandResult<Unit> transcript_update_glossary_term(I64 id, GlossaryTerm term);
CommandResult<Unit> transcript_delete_glossary_term(I64 id);
// The ungrouped terms and those of the listed groups, ordered by surface.
CommandResult<List<GlossaryTerm>> transcript_get_glossary_terms_by_group(List<I64> group_ids);

}  // namespace razuvod::app::commands::bodies
