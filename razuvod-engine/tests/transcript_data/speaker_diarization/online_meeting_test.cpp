// The online separator over a whole synthetic meeting.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "synthetic_meeting.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/hdbscan_config.hpp"
#include "transcript_data/speaker_diarization/separator/separator_choice.hpp"

namespace razuvod::engine {
namespace {

using synthetic::MeetingChunk;

constexpr std::size_t TRUE_SPEAKERS = 3;

struct MeetingRun {
    std::vector<std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>> answers;
    // After each mini-batch, each true speaker's most frequent separator id so far (0: none).
    std::vector<std::vector<SpeakerId>> majority_after_batch;
    std::vector<SpeakerId> final_speakers;
};

// Each true speaker's most frequent non-zero id among the first `count` chunks.
std::vector<SpeakerId> majority_ids(const std::vector<MeetingChunk>& meeting,
                                    const SpeakerSeparator& separator, std::size_t count) {
    std::vector<std::map<SpeakerId, std::size_t>> votes(TRUE_SPEAKERS);
    for (std::size_t i = 0; i < count; ++i) {
        const SpeakerId id = separator.get_chunk_speaker(i + 1).value_or(UNKNOWN_SPEAKER);
        if (id != UNKNOWN_SPEAKER) {
            votes[meeting[i].speaker][id] += 1;
        }
    }
    std::vector<SpeakerId> majority(TRUE_SPEAKERS, UNKNOWN_SPEAKER);
    for (std::size_t s = 0; s < TRUE_SPEAKERS; ++s) {
        std::size_t best = 0;
        for (const auto& [id, n] : votes[s]) {
            if (n > best) {
                best = n;
                majority[s] = id;
            }
        }
    }
    return majority;
}

// Through the separator "HDBSCAN" chooses (the choice by environment is tested with the
// interface).
MeetingRun run_meeting(const std::vector<MeetingChunk>& meeting) {
    const auto separator = make_speaker_separator(separator_kind_for("HDBSCAN"));
    MeetingRun run;
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        run.answers.push_back(
            separator->add_features_with_chunk_id(i + 1, meeting[i].voice, meeting[i].weight)
                .value());
        if ((i + 1) % HdbscanMiniBatchConfigCS{}.chunk_size == 0) {
            run.majority_after_batch.push_back(majority_ids(meeting, *separator, i + 1));
        }
    }
    EXPECT_TRUE(separator->finalize().has_value());
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        run.final_speakers.push_back(separator->get_chunk_speaker(i + 1).value());
    }
    return run;
}

TEST(OnlineMeetingTest, SpeakersKeepTheirIdsAcrossMiniBatchesAndRunsRepeatExactly) {
    const std::vector<MeetingChunk> meeting = synthetic::synthetic_meeting(2024, {});
    const MeetingRun run = run_meeting(meeting);

    // Once a true speaker has an id, every later mini-batch keeps it.
    for (std::size_t s = 0; s < TRUE_SPEAKERS; ++s) {
        SpeakerId settled = UNKNOWN_SPEAKER;
        for (std::size_t batch = 0; batch < run.majority_after_batch.size(); ++batch) {
            const SpeakerId id = run.majority_after_batch[batch][s];
            if (settled == UNKNOWN_SPEAKER) {
                settled = id;
            } else {
                EXPECT_EQ(id, settled) << "true speaker " << s << ", mini-batch " << batch;
            }
        }
    }
    // Distinct speakers, and nearly every chunk on its speaker's id at the end.
    const std::vector<SpeakerId>& last = run.majority_after_batch.back();
    EXPECT_EQ(std::set<SpeakerId>(last.begin(), last.end()).size(), TRUE_SPEAKERS);
    std::size_t matched = 0;
    for (std::size_t i = 0; i < meeting.size(); ++i) {
        matched += run.final_speakers[i] == last[meeting[i].speaker] ? 1 : 0;
    }
    EXPECT_GE(static_cast<double>(matched) / static_cast<double>(meeting.size()), 0.95);

    const MeetingRun again = run_meeting(meeting);
    EXPECT_EQ(again.final_speakers, run.final_speakers);
    EXPECT_TRUE(again.answers == run.answers);
}

}  // namespace
}  // namespace razuvod::engine
