// The VB-HMM separator over a whole synthetic meeting.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "synthetic_meeting.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

using synthetic::MeetingChunk;

struct MeetingRun {
    std::vector<std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>> answers;
    std::vector<SpeakerId> final_speakers;
};

MeetingRun run_meeting(const std::vector<MeetingChunk>& meeting) {
    VbHmmSeparator separator(VbHmmConfig{});
    MeetingRun run;
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        run.answers.push_back(
            separator.add_features_with_chunk_id(i + 1, meeting[i].voice, meeting[i].weight)
                .value());
    }
    EXPECT_TRUE(separator.finalize().has_value());
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        run.final_speakers.push_back(separator.get_chunk_speaker(i + 1).value());
    }
    return run;
}

using CountsByTruth = std::vector<std::size_t>;  // chunks of one separator id per true speaker

// The most chunks matched when true speakers from `truth` on are given distinct separator ids.
std::size_t best_matching(const std::map<SpeakerId, CountsByTruth>& counts, std::size_t truth,
                          std::set<SpeakerId>& used) {
    if (truth == counts.begin()->second.size()) {
        return 0;
    }
    std::size_t best = best_matching(counts, truth + 1, used);  // matched to no id
    for (const auto& [id, per_truth] : counts) {
        if (used.insert(id).second) {
            best = std::max(best, per_truth[truth] + best_matching(counts, truth + 1, used));
            used.erase(id);
        }
    }
    return best;
}

// The share of chunks whose speaker matches the truth under the best one-to-one matching of
// separator ids to true speakers; unknown chunks count as wrong.
double matched_share(const std::vector<MeetingChunk>& meeting,
                     const std::vector<SpeakerId>& speakers, std::size_t true_speakers) {
    std::map<SpeakerId, CountsByTruth> counts;
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        if (speakers[i] != UNKNOWN_SPEAKER) {
            counts.try_emplace(speakers[i], true_speakers).first->second[meeting[i].speaker] += 1;
        }
    }
    if (counts.empty()) {
        return 0.0;
    }
    std::set<SpeakerId> used;
    return static_cast<double>(best_matching(counts, 0, used)) /
           static_cast<double>(meeting.size());
}

TEST(VbHmmMeetingTest, ThreeSpeakersInTurnsAreSeparatedAndRunsRepeatExactly) {
    const std::vector<MeetingChunk> meeting = synthetic::synthetic_meeting(2024, {});
    const MeetingRun run = run_meeting(meeting);
    EXPECT_GE(matched_share(meeting, run.final_speakers, 3), 0.95);

    const MeetingRun again = run_meeting(meeting);
    EXPECT_EQ(again.final_speakers, run.final_speakers);
    EXPECT_TRUE(again.answers == run.answers);
}

}  // namespace
}  // namespace razuvod::engine
