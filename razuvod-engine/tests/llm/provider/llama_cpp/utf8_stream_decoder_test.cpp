/*
 * Feeds byte pieces to a fresh decoder for each case and compares what every push and the closing
 * finish return. This pins both the text and the moment it is released: a character is held back
 * until its last byte arrives, and malformed bytes come out as U+FFFD.
 */
#include "llm/provider/llama_cpp/utf8_stream_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace razuvod::engine::llm {
namespace {

struct DecodeCase {
    std::string name;
    std::vector<std::string> pieces;
    // The text each push yields, then the text of finish.
    std::vector<std::string> texts;
};

TEST(Utf8StreamDecoderTest, JoinsCharactersSplitAcrossPiecesAndReplacesMalformedBytes) {
    // Each case lists one text more than it has pieces. E3 81 followed by z gives one U+FFFD for
    // the two bytes, and only once z shows that the sequence is broken.
    const std::vector<DecodeCase> cases = {
        {"whole characters", {"a\xE3\x81\x82", "b"}, {"a\xE3\x81\x82", "b", ""}},
        {"character split over three pieces",
         {"x\xE3", "\x81", "\x82y"},
         {"x", "", "\xE3\x81\x82y", ""}},
        {"four-byte character split", {"\xF0\x9F", "\x98\x80"}, {"", "\xF0\x9F\x98\x80", ""}},
        {"broken sequence before ASCII", {"\xE3\x81", "z"}, {"", "\xEF\xBF\xBDz", ""}},
        {"lone continuation byte", {"\x80q"}, {"\xEF\xBF\xBDq", ""}},
        {"invalid lead byte at the end", {"a\xFF"}, {"a\xEF\xBF\xBD", ""}},
        {"incomplete at the end", {"a\xE3\x81"}, {"a", "\xEF\xBF\xBD"}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8StreamDecoder decoder;
        std::vector<std::string> texts;
        for (const std::string& piece : c.pieces) {
            texts.push_back(decoder.push(piece));
        }
        texts.push_back(decoder.finish());
        EXPECT_EQ(texts, c.texts);
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
