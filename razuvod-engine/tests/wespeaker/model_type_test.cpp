/*
 * Checks the conversion between model types and their text names. Valid texts are parsed and
 * turned back into names; refused ones are checked by error kind and full message.
 */
#include "wespeaker/model_type.hpp"

#include <gtest/gtest.h>

#include "error/engine_error.hpp"

namespace razuvod::engine {
namespace {

TEST(WeSpeakerModelType, TextFormsRoundTrip) {
    struct Case {
        const char* text;
        WeSpeakerModelType type;
        int index;
    };
    for (const Case c :
         {Case{"VoxCelebResNet34", WeSpeakerModelType::VoxCelebResNet34, 0},
          Case{"VoxBlink2SamResNet34Ft", WeSpeakerModelType::VoxBlink2SamResNet34Ft, 1},
          Case{"VoxCelebEcapaTdnn512", WeSpeakerModelType::VoxCelebEcapaTdnn512, 2}}) {
        auto parsed = wespeaker_model_type_from_str(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.type);
        // The index is pinned as well as the name, so reordering the enumerators fails here.
        EXPECT_EQ(static_cast<int>(*parsed), c.index);
        EXPECT_EQ(wespeaker_model_type_name(c.type), c.text);
    }
}

TEST(WeSpeakerModelType, OtherTextsFailWithTheValidOptions) {
    // The match is exact: a change of case, an empty text and a trailing space are each refused,
    // and the message quotes the text unchanged.
    for (const char* text : {"voxcelebecapatdnn512", "", "VoxCelebEcapaTdnn512 "}) {
        auto parsed = wespeaker_model_type_from_str(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(root_is(parsed.error(), EngineError::Kind::InvalidParameter));
        EXPECT_EQ(parsed.error().error().to_string(),
                  "Invalid parameter: Invalid WeSpeakerModelType '" + std::string(text) +
                      "'. Valid options are: VoxCelebResNet34, VoxBlink2SamResNet34Ft, "
                      "VoxCelebEcapaTdnn512.");
    }
}

}  // namespace
}  // namespace razuvod::engine
