// The VB-HMM separator over a whole synthetic meeting.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "synthetic_meeting.hpp"
#include "transcribe/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

using synthetic::MeetingChunk;

struct MeetingRun {
    // Entry i of both lists belongs to the chunk with id i + 1. The answers are those given while
    // the meeting was still running; the final speakers are read after finalize.
    std::vector<std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>> answers;
    std::vector<SpeakerId> final_speakers;
};

MeetingRun run_meeting(const std::vector<MeetingChunk>& meeting) {
    // A new separator for every call keeps runs independent, which the repeat test relies on.
    VbHmmSeparator separator(VbHmmConfig{});
    MeetingRun run;
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        run.answers.push_back(
            separator.add_features_with_chunk_id(i + 1, meeting[i].voice, meeting[i].weight)
                .value());
    }
    // The speakers are read only after this step, so they are the final assignment and not the one
    // first given with each chunk.
    EXPECT_TRUE(separator.finalize().has_value());
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        run.final_speakers.push_back(separator.get_chunk_speaker(i + 1).value());
    }
    return run;
}

// The share of chunks whose speaker matches the truth under the best one-to-one matching of
// separator ids to true speakers; unknown chunks count as wrong.
double matched_share(const std::vector<MeetingChunk>& meeting,
                     const std::vector<SpeakerId>& speakers, std::size_t true_speakers) {
    std::map<SpeakerId, std::vector<std::size_t>> counts;  // id → chunks per true speaker
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        if (speakers[i] != UNKNOWN_SPEAKER) {
            // A new id gets a row of true_speakers zeros, and a known id keeps its row. The true
            // speaker is used as an index and must be below true_speakers.
            counts.try_emplace(speakers[i], true_speakers).first->second[meeting[i].speaker] += 1;
        }
    }
    std::vector<SpeakerId> ids;
    for (const auto& [id, per_truth] : counts) {
        ids.push_back(id);
    }
    ids.resize(std::max(ids.size(), true_speakers), UNKNOWN_SPEAKER);  // pad: "nobody"
    // next_permutation visits every order only when it starts from the sorted one, and the padding
    // was added at the end.
    std::sort(ids.begin(), ids.end());
    std::size_t best = 0;
    do {  // ids[t] is matched to true speaker t
        std::size_t matched = 0;
        for (std::size_t t = 0; t < true_speakers; ++t) {
            // Padding ids have no row, as unknown chunks were left out above, so they add nothing.
            // Surplus ids that land beyond true_speakers are not counted either: splitting one
            // speaker in two costs the smaller part.
            if (const auto found = counts.find(ids[t]); found != counts.end()) {
                matched += found->second[t];
            }
        }
        best = std::max(best, matched);
    } while (std::next_permutation(ids.begin(), ids.end()));
    return static_cast<double>(best) / static_cast<double>(meeting.size());
}

TEST(VbHmmMeetingTest, ThreeSpeakersInTurnsAreSeparatedAndRunsRepeatExactly) {
    const std::vector<MeetingChunk> meeting = synthetic::synthetic_meeting(2024, {});
    const MeetingRun run = run_meeting(meeting);
    EXPECT_GE(matched_share(meeting, run.final_speakers, 3), 0.95);

    // The same meeting is run again. The answers are compared as well as the final speakers, so a
    // difference along the way is caught even if the end result agrees.
    const MeetingRun again = run_meeting(meeting);
    EXPECT_EQ(again.final_speakers, run.final_speakers);
    EXPECT_TRUE(again.answers == run.answers);
}

}  // namespace
}  // namespace razuvod::engine
