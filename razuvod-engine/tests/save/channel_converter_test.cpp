/*
 * Runs the channel converter and the extension lookup against tables of expected results. The
 * converter cases cover mixing, repeating, dropping and padding channels, including input that
 * does not match the stated channel count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/decoder/channel_converter.hpp"
#include "audio/decoder/format.hpp"

namespace razuvod::engine {
namespace {

using Planar = std::vector<std::vector<float>>;

// Planar audio holds one inner vector per channel. The count in from is passed separately and may
// differ from the input, as in the mono case with two vectors.
struct ConvertCase {
    std::string name;
    Planar input;
    std::uint32_t from;
    std::uint32_t to;
    Planar expected;
};

TEST(ChannelConverter, ConvertsEveryPairAsTheTableSays) {
    // In the uneven stereo case the third frame exists only on the left, so it stays 0.6 and is
    // not halved to 0.3. Empty input still gives the requested number of channels, each empty.
    const std::vector<ConvertCase> cases = {
        {"mono to stereo", {{0.5F, -0.5F}}, 1, 2, {{0.5F, -0.5F}, {0.5F, -0.5F}}},
        {"stereo to mono mixes", {{1.0F}, {0.0F}}, 2, 1, {{0.5F}}},
        {"stereo to mono, uneven", {{0.2F, 0.4F, 0.6F}, {0.2F, 0.4F}}, 2, 1, {{0.2F, 0.4F, 0.6F}}},
        {"no input", {}, 2, 3, {{}, {}, {}}},
        {"six to two keeps the first", {{1}, {2}, {3}, {4}, {5}, {6}}, 6, 2, {{1}, {2}}},
        {"four to six repeats channel 0",
         {{1}, {2}, {3}, {4}},
         4,
         6,
         {{1}, {2}, {3}, {4}, {1}, {1}}},
        {"mono to mono pads", {{1, 2}, {}}, 1, 1, {{1, 2}}},
        {"to nothing", {{1, 2}}, 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChannelConverter::convert_channels(c.input, c.from, c.to), c.expected);
    }
}

TEST(DecodableFormat, MatchesExtensionsIgnoringCase) {
    EXPECT_EQ(decodable_format_from_extension("WAV"), DecodableFormat::Wav);
    EXPECT_EQ(decodable_format_from_extension("Wave"), DecodableFormat::Wav);
    EXPECT_EQ(decodable_format_from_extension("MP3"), DecodableFormat::Mp3);
    EXPECT_EQ(decodable_format_from_extension("ogg"), DecodableFormat::Ogg);
    EXPECT_EQ(decodable_format_from_extension("aac"), DecodableFormat::Aac);
    EXPECT_EQ(decodable_format_from_extension("m4a"), DecodableFormat::Mp4);
    EXPECT_EQ(decodable_format_from_extension("mov"), DecodableFormat::Mp4);
    EXPECT_EQ(decodable_format_from_extension("flac"), std::nullopt);
    EXPECT_EQ(decodable_format_from_extension(""), std::nullopt);
    // Every listed extension is in the table.
    ASSERT_EQ(get_supported_extensions().size(), 8U);
    // Keeps the published list and the lookup in step: a listed extension without a format fails
    // here by name.
    for (auto ext : get_supported_extensions())
        EXPECT_TRUE(decodable_format_from_extension(ext).has_value()) << ext;
}

}  // namespace
}  // namespace razuvod::engine
