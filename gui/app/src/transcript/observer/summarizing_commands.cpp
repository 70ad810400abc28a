/*
 * Both queries turn the key view into the engine key and look it up in their own flag map, under
 * that map's mutex, without asking the instance's loop.
 */
#include "transcript/observer/summarizing_commands.hpp"

#include "transcript/observer/transcript_observer.hpp"

namespace razuvod::app::commands::bodies {

bool transcript_is_instance_summarizing(SummarizingFlags& is_summarizing,
                                        TranscriptInstanceKeyView key) {
    return is_summarizing.get(key.to_key());
}

bool transcript_is_instance_final_summarizing(FinalSummarizingFlags& is_summarizing,
                                              TranscriptInstanceKeyView key) {
    return is_summarizing.get(key.to_key());
}

}  // namespace razuvod::app::commands::bodies
