/*
 * Each command packs its arguments into a closure and hands it, with the instance key, to one
 * shared helper. The helper obtains the instance's event sender and has the loop execute the
 * closure. What the closure returns travels back the same way and becomes the command's answer.
 */
#include "transcript/instance/variant_commands.hpp"

#include <utility>

#include "transcript/instance/instance_answer.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using engine::TranscriptInstance;
using engine::TranscriptInstanceEventSender;

// Runs `operation` on the instance inside its loop, in turn with the loop's other requests,
// while the engine stays locked.
template <class Operation>
auto run_in_instance(TranscriptInstanceKeyView key, Operation operation,
                     Location where = std::source_location::current()) {
    return answer_from_instance(
        key, EngineLockSpan::Held,
        [&](const TranscriptInstanceEventSender& sender) {
            // Captured by reference and then moved from, `operation` is good for a single call,
            // made before this function returns.
            return engine::execute(sender, std::move(operation));
        },
        where);
}

}  // namespace

CommandResult<Unit> transcript_instance_transcription_set_text_variant(
    TranscriptInstanceKeyView key, I64 transcription_id, TranscriptTextVariantV1 variant) {
    // The closure owns the id and the variant, so it needs nothing from the command's own
    // parameters once it has been handed over.
    return run_in_instance(
        key, [transcription_id, variant = std::move(variant)](TranscriptInstance& instance) {
            return instance.add_transcription_text_variant(transcription_id, variant);
        });
}

CommandResult<Unit> transcript_instance_segment_set_text_variant(TranscriptInstanceKeyView key,
                                                                 I64 segment_id,
                                                                 SegmentTextVariantV1 variant) {
    return run_in_instance(
        key, [segment_id, variant = std::move(variant)](TranscriptInstance& instance) {
            return instance.add_segment_text_variant(segment_id, variant);
        });
}

CommandResult<List<Pair<I64, TranscriptTextVariantV1>>> transcript_instance_get_all_text_variants(
    TranscriptInstanceKeyView key, TextVariantType text_type) {
    // The closure's return type decides the command's answer: here the list itself, where the two
    // setters give back only success or failure.
    return run_in_instance(key, [text_type](TranscriptInstance& instance) {
        return instance.get_all_transcription_text_variants_latest(text_type);
    });
}

}  // namespace razuvod::app::commands::bodies
