// Glossary readings from the real UniDic dictionary, and from one that cannot be loaded.

#include "glossary_terms/glossary_reading.hpp"

#include <gtest/gtest.h>

#include <string>

#include "error/error.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::glossary {
namespace {

using test_support::ok;

TEST(GlossaryReading, TheBasePronunciationsOfTheWordsAreJoined) {
    const struct {
        std::string surface;
        std::string reading;
    } cases[] = {
        {"", ""},
        {"単位ベクトル", "タンイベクトル"},
        {"東京", "トーキョー"},
        {"1", "イチ"},
        {"！？*", ""},  // symbols have none
        {"東京！", "トーキョー"},
        {" 東京 ", "トーキョー"},  // white space belongs to no word
    };
    for (const auto& [surface, reading] : cases) {
        EXPECT_EQ(ok(ReadingDictionary::process().reading(surface)), reading) << surface;
    }
    // The command answers the same through the process's dictionary.
    const CommandResult<std::string> answered =
        commands::bodies::transcript_generate_reading_for_glossary_term("単位ベクトル");
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, "タンイベクトル");
}

TEST(GlossaryReading, ADictionaryThatFailsToLoadIsNeverTriedAgain) {
    const test_support::TempDir empty{"rz_reading_dictionary"};
    int loads = 0;
    ReadingDictionary dictionary([&] {
        ++loads;
        return mecab::Analyser::open(empty.path());
    });
    for (const char* surface : {"東京", "", "東京"}) {
        const Result<std::string> reading = dictionary.reading(surface);
        ASSERT_FALSE(reading);
        EXPECT_EQ(reading.error().to_string(), "Dictionary not available\n");
    }
    EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace razuvod::app::glossary
