/*
 * Checks how an Annotation lists its tracks and which labels it marks as changed, by adding tracks
 * and reading back the resulting state.
 */
#include "pyannote/annotation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace razuvod::engine::pyannote {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(Annotation, ItertracksOrdersByStartThenEndThenTrack) {
    Annotation annotation = Annotation::create("uri", std::nullopt);
    // The tracks go in out of order. Three share the start 1.0, so their ends decide next, and the
    // two ending at 2.0 are told apart by track name.
    annotation.add(2.0F, 3.0F, "1", "speaker_1");
    annotation.add(1.0F, 5.0F, "1", "speaker_2");
    annotation.add(1.0F, 2.0F, "2", "speaker_3");
    annotation.add(1.0F, 2.0F, "1", "speaker_1");

    EXPECT_THAT(
        annotation.itertracks(),
        ElementsAre(Track{{1.0F, 2.0F}, "1", "speaker_1"}, Track{{1.0F, 2.0F}, "2", "speaker_3"},
                    Track{{1.0F, 5.0F}, "1", "speaker_2"}, Track{{2.0F, 3.0F}, "1", "speaker_1"}));
    EXPECT_EQ(annotation.uri, "uri");
    EXPECT_FALSE(annotation.modality.has_value());
    EXPECT_TRUE(annotation.label_timelines.empty());
}

TEST(Annotation, RewritingATrackKeepsTheLaterLabelAndMarksBoth) {
    Annotation annotation = Annotation::create(std::nullopt, std::nullopt);
    annotation.add(0.0F, 1.0F, "1", "speaker_1");
    annotation.add(0.0F, 1.0F, "1", "speaker_2");
    // Start after end is taken as given.
    annotation.add(3.0F, 2.0F, "1", "speaker_3");

    EXPECT_THAT(annotation.itertracks(), ElementsAre(Track{{0.0F, 1.0F}, "1", "speaker_2"},
                                                     Track{{3.0F, 2.0F}, "1", "speaker_3"}));
    // The relabelled track leaves speaker_1 without any entry, yet its mark stays, because the
    // label it lost is as much affected as the one it gained.
    EXPECT_THAT(
        annotation.label_needs_update,
        ElementsAre(Pair("speaker_1", true), Pair("speaker_2", true), Pair("speaker_3", true)));
}

}  // namespace
}  // namespace razuvod::engine::pyannote
