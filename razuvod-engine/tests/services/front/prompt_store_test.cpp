/*
 * Checks how transcribed text becomes the prompt that primes later transcriptions. An admission
 * function judges a candidate by its length, language probability, share of accepted characters
 * and mean token probability. The store itself cleans whatever text it is given, drops the oldest
 * prompts once a character budget is exceeded, and joins the rest into one prompt. The limits are
 * tested with tables holding values on both sides of each bound.
 */
#include "services/front/prompt_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

// `count` different CJK ideographs from `first` on: text that prompt cleaning leaves whole.
std::string distinct_text(std::size_t count, char32_t first = U'\u4E00') {
    std::u32string chars;
    for (std::size_t i = 0; i < count; ++i) {
        // These ideographs take three bytes each in UTF-8, so a limit that counted bytes would
        // give other results than one that counts characters.
        chars.push_back(first + static_cast<char32_t>(i));
    }
    return utf8::encode(chars);
}

struct AdmissionCase {
    std::string name;
    // The length limit is applied to this text; the candidate's own `text` is left empty by
    // `chars`.
    std::string cleaned_prompt;
    std::optional<float> language_probability;
    PromptCandidate candidate;
    bool admitted;
};

// With the default token count of zero there is no mean to judge, and such a candidate can still
// be admitted.
PromptCandidate chars(std::size_t accepted, std::size_t total, float prob_sum = 0.0f,
                      std::size_t prob_count = 0) {
    return PromptCandidate{.text = "",
                           .total_chars = total,
                           .accepted_chars = accepted,
                           .token_prob_sum = prob_sum,
                           .token_prob_count = prob_count};
}

// The bounds are inclusive: 12 characters, 0.85, 60 of 100 and a mean of 0.5 all pass. The mean is
// sum over count, so 0.98 over 2 tokens gives 0.49 and is refused. A total of zero characters is
// refused too.
TEST(PromptStoreTest, AdmitsOnlyConfidentLongMostlyAcceptedText) {
    const std::string twelve = "abcdefghijkl";
    const std::vector<AdmissionCase> cases = {
        {"eleven characters", "abcdefghijk", 0.85f, chars(10, 10), false},
        {"twelve characters", twelve, 0.85f, chars(10, 10), true},
        {"twelve multi-byte characters", distinct_text(12), 0.85f, chars(10, 10), true},
        {"language probability 0.8499", twelve, 0.8499f, chars(10, 10), false},
        {"no language probability", twelve, std::nullopt, chars(10, 10), false},
        {"no characters kept", twelve, 0.9f, chars(0, 0), false},
        {"59 of 100 accepted", twelve, 0.9f, chars(59, 100), false},
        {"60 of 100 accepted", twelve, 0.9f, chars(60, 100), true},
        {"mean token probability 0.49", twelve, 0.9f, chars(10, 10, 0.98f, 2), false},
        {"mean token probability 0.5", twelve, 0.9f, chars(10, 10, 1.0f, 2), true},
    };
    for (const AdmissionCase& c : cases) {
        EXPECT_EQ(
            should_store_prompt_candidate(c.candidate, c.cleaned_prompt, c.language_probability),
            c.admitted)
            << c.name;
    }
}

class PromptStoreLogTest : public log::testing::LogCaptureTest {};

TEST_F(PromptStoreLogTest, AdmissionDecisionIsTraced) {
    PromptCandidate candidate = chars(10, 10, 0.9f, 1);
    candidate.text = "abcdefghijkl";
    // The result is ignored because the trace line repeats it at its end.
    should_store_prompt_candidate(candidate, "abcdefghijkl", 0.85f);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0],
              (log::testing::CapturedEvent{
                  log::Level::Trace, "razuvod_engine::transcribe::transcriber_impl",
                  "should_store_prompt_candidate: cleaned_prompt: abcdefghijkl, lang_prob: "
                  "Some(0.85), candidate: PromptCandidate { text: \"abcdefghijkl\", total_chars: "
                  "10, accepted_chars: 10, token_prob_sum: 0.9, token_prob_count: 1 } result: "
                  "true"}));
}

struct BudgetCase {
    std::string name;
    std::vector<std::size_t> added;
    // Character counts of the prompts kept, oldest first.
    std::vector<std::size_t> kept;
};

// 120 + 100 = 220 is over 200, so the older prompt goes; 120 + 80 = 200 just fits. A single prompt
// of 250 is over by itself and leaves the store empty.
TEST(PromptStoreTest, KeepsTheNewestPromptsWithinTwoHundredCharacters) {
    const std::vector<BudgetCase> cases = {
        {"120 then 100 exceed the budget", {120, 100}, {100}},
        {"120 then 80 fit", {120, 80}, {120, 80}},
        {"one prompt over the budget", {250}, {}},
        {"the budget exactly", {50, 150}, {50, 150}},
    };
    for (const BudgetCase& c : cases) {
        TranscriptionPromptStore store;
        char32_t first = U'\u4E00';
        for (std::size_t count : c.added) {
            store.add_prompt(distinct_text(count, first));
            // Moves on by more than the longest prompt, 250, so no two prompts share a character.
            first += 1000;
        }
        std::vector<std::size_t> kept;
        for (const std::string& prompt : store.prompts) {
            // Decoded first, because the size of the stored string would be in bytes: 360 for 120
            // ideographs.
            kept.push_back(utf8::decode(prompt, utf8::IllFormed::MaximalSubpart).size());
        }
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

TEST(PromptStoreTest, InitialPromptJoinsThePromptsOldestFirst) {
    TranscriptionPromptStore store;
    EXPECT_EQ(store.get_initial_prompt(), "");

    // Outer spaces are trimmed and inner runs reduced to one space before storing, so the joined
    // prompt needs no further cleaning.
    store.add_prompt("  We start   the meeting.  ");
    store.add_prompt("The budget comes first");
    EXPECT_EQ(store.prompts,
              (std::vector<std::string>{"We start the meeting.", "The budget comes first"}));
    EXPECT_EQ(store.get_initial_prompt(), "We start the meeting. The budget comes first");
}

TEST(PromptStoreTest, TextThatCleansToNothingLeavesTheStoreAlone) {
    TranscriptionPromptStore store;
    store.add_prompt("kept prompt text");
    const TranscriptionPromptStore before = store;
    // Whitespace alone cleans to nothing; no empty entry may be added, nor an old one dropped.
    store.add_prompt(" \n\t ");
    EXPECT_EQ(store, before);
}

}  // namespace
}  // namespace razuvod::engine
