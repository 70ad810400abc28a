/*
 * Checks the receptive field arithmetic, first for the SincNet layers, then for a small
 * hand-computed stack, and finally converted to seconds.
 */
#include "pyannote/receptive_field.hpp"

#include <gtest/gtest.h>

#include "pyannote/model.hpp"

namespace razuvod::engine::pyannote {
namespace {

TEST(ReceptiveField, SincNetSizesAndCentre) {
    // One more output frame widens the field by 1261 - 991 = 270 samples, and the centre moves by
    // the same 270, from 495 to 765.
    EXPECT_EQ(sincnet_receptive_field_size(1), 991);
    EXPECT_EQ(sincnet_receptive_field_size(2), 1261);
    EXPECT_EQ(sincnet_receptive_field_center(0), 495);
    EXPECT_EQ(sincnet_receptive_field_center(1), 765);
}

TEST(ReceptiveField, PaddingAndDilationEnterTheArithmetic) {
    const std::int32_t kernel[] = {3, 5};
    const std::int32_t stride[] = {2, 1};
    const std::int32_t padding[] = {1, 2};
    const std::int32_t dilation[] = {1, 2};
    // Last layer first: 2*(5-1) + 1*(1-1) + 1 = 9, then 1*(3-1) + 2*(9-1) + 1 = 19.
    EXPECT_EQ(multi_conv_receptive_field_size(1, kernel, stride, dilation), 19);
    // 0*1 + 2*4/2 - 2 = 2, then 2*2 + 1*2/2 - 1 = 4.
    EXPECT_EQ(multi_conv_receptive_field_center(0, kernel, stride, padding, dilation), 4);
}

TEST(ReceptiveField, FrameWindowAt16kHz) {
    const FrameWindow window = sincnet_frame_window(16000);
    EXPECT_FLOAT_EQ(window.start, 0.0F);
    // 991 / 16000 = 0.0619375 s for one frame, and 270 / 16000 = 0.016875 s between frames.
    EXPECT_FLOAT_EQ(window.duration, 0.0619375F);
    EXPECT_FLOAT_EQ(window.step, 0.016875F);
}

}  // namespace
}  // namespace razuvod::engine::pyannote
