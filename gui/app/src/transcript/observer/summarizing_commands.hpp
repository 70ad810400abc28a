#pragma once

// Whether an instance is summarising now, as the summary observer last recorded it.

#include "commands/command_types.hpp"

namespace razuvod::app::commands::bodies {

bool transcript_is_instance_summarizing(SummarizingFlags& is_summarizing,
                                        TranscriptInstanceKeyView key);
bool transcript_is_instance_final_summarizing(FinalSummarizingFlags& is_summarizing,
                                              TranscriptInstanceKeyView key);

}  // namespace razuvod::app::commands::bodies
