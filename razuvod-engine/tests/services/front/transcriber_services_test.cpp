// The transcriber front with the services it asks per group: speaker embeddings, the glossary
// (a real glossary database behind its loop) and the prompt store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/glossary_loop.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "transcriber_fixture.hpp"

namespace razuvod::engine::testing {
namespace {

// Gives each term the same reading, since the tests here compare only surfaces and the text that
// comes out. Without a group id the term is ungrouped, and without mistakes it has nothing
// registered to correct.
GlossaryTerm term(std::string surface, PartOfSpeech::Kind pos,
                  std::vector<std::string> mistakes = {},
                  std::optional<std::int64_t> group_id = std::nullopt) {
    return GlossaryTerm{.surface = std::move(surface),
                        .reading = "ヨミ",
                        .pos = pos,
                        .group_id = group_id,
                        .common_mistakes = std::move(mistakes)};
}

// A missing list counts as an empty one, so a request that carried no terms shows up as a plain
// mismatch in the comparison.
std::vector<std::string> surfaces(const std::optional<std::vector<GlossaryTerm>>& terms) {
    std::vector<std::string> list;
    // value_or returns a new vector by value; the range-for binds that temporary directly, which
    // keeps it alive until the loop ends.
    for (const GlossaryTerm& t : terms.value_or(std::vector<GlossaryTerm>{})) {
        list.push_back(t.surface);
    }
    return list;
}

// The glossary loop is opt-in: a test that needs it calls start_glossary first, and TearDown tells
// from the glossary sender whether there is anything to stop.
class TranscriberServicesTest : public TranscriberFixture {
  protected:
    // A glossary of a person name in the group "People", an ungrouped proper noun and common
    // noun with registered mistakes, and a proper noun the requests also bring themselves.
    void start_glossary() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real folder name only after the call.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "razuvod-transcriber-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        folder = pattern;
        // All terms are added while the database is still a local object. It is then moved into
        // the loop's state, and from there on the tests reach it only through the sender.
        GlossaryDatabase database =
            GlossaryDatabase::new_file(folder / GLOSSARY_DATABASE_FILE_NAME).value();
        people = database.create_group("People").value();
        database.add_term(term("山田", PartOfSpeech::Kind::PersonName, {}, people)).value();
        database.add_term(term("東京", PartOfSpeech::Kind::ProperNoun)).value();
        database.add_term(term("議事録", PartOfSpeech::Kind::Noun, {"議事六"})).value();
        database.add_term(term("Razuvod", PartOfSpeech::Kind::ProperNoun, {"ラズボド"})).value();
        auto started = SingletonEventLoop::create<GlossaryDatabaseEvent>(
            "GlossaryDatabase", GlossaryDatabaseEventLoopState(std::move(database)), collector);
        glossary_loop = std::move(started.loop);
        glossary.emplace(std::move(started.sender));
    }

    void TearDown() override {
        // The order matters: the fixture gives up its sender, the loop that owns the database is
        // joined, and only then is the folder deleted, so the files don't vanish under a running
        // loop.
        if (glossary) {
            glossary.reset();
            EXPECT_TRUE(glossary_loop.join());
            // The error_code overload reports failure without throwing, so a folder that can't be
            // removed doesn't fail the test.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        TranscriberFixture::TearDown();
    }

    TranscriptionRequest glossary_request(std::vector<TranscriptAudioGroup> groups,
                                          std::vector<std::int64_t> group_ids) {
        TranscriptionRequest request = request_of(std::move(groups));
        // Copies the sender, so the fixture keeps its own and can build several requests in one
        // test.
        request.glossary_database = glossary;
        request.glossary_group_ids = std::move(group_ids);
        // Shares its surface with a stored term but has another part of speech and no mistakes. A
        // corrected "ラズボド" therefore has to come from the database entry, while the surface must
        // still be listed once.
        request.glossary_terms = std::vector{term("Razuvod", PartOfSpeech::Kind::TechnicalTerm)};
        return request;
    }

    std::filesystem::path folder;
    std::int64_t people = 0;
    // Declaration order counts here: the collector is built from this channel's sender, and
    // members are destroyed in reverse, so the channel and collector outlive the loop that was
    // handed the collector.
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    RazuvodEngineErrorCollector collector{errors.sender};
    SingletonEventLoop glossary_loop;
    std::optional<GlossaryDatabaseEventSender> glossary;
};

TEST_F(TranscriberServicesTest, OneEmbeddingPerKeyFromAllOfItsGroups) {
    std::vector<TranscriptAudioGroup> groups;
    groups.push_back(group_of(1.5, 1));
    groups.push_back(group_of(1.5, 1));
    groups.push_back(group_of(0.5, 2));  // too short, and too little audio for an embedding
    groups.push_back(group_of(0.5, 3));  // too short, but its audio counts for key 3
    groups.push_back(group_of(1.3, 3));
    // Three answers serve five groups, because the two groups of 0.5 s are too short to be
    // transcribed. The third answer therefore belongs to the 1.3 s group of key 3.
    answer(said({"first of key one"}));
    answer(said({"second of key one"}));
    answer(said({"key three"}));
    TranscriberImpl worker = make_worker();

    ASSERT_TRUE(worker.transcribe(request_of(std::move(groups))));

    // 3 s of key 1 and 1.8 s of key 3, at 16 kHz; key 1's second group asks nothing.
    EXPECT_EQ(journal->embeddings(), (std::vector<std::size_t>{48'000, 28'800}));
    // The expected embedding is a single float equal to the number of samples it was made from.
    // The first group already carries 48000 rather than its own 24000, so the audio of the later
    // group with the same key was included.
    std::vector<std::optional<std::vector<float>>> carried;
    for (const auto& list : drain(out_a.receiver)) {
        ASSERT_EQ(list.size(), 1u);
        carried.push_back(list[0].embedding);
    }
    EXPECT_EQ(carried,
              (std::vector<std::optional<std::vector<float>>>{
                  std::vector{48'000.0f}, std::vector{48'000.0f}, std::vector{28'800.0f}}));
}

TEST_F(TranscriberServicesTest, GlossaryTermsSteerEveryGroupAndCorrectRegisteredMistakes) {
    start_glossary();
    std::vector<TranscriptAudioGroup> groups;
    groups.push_back(group_of(2.0));
    groups.push_back(group_of(2.0));
    // Holds two registered mistakes: "ラズボド" becomes "Razuvod" and "議事六" becomes "議事録". The latter
    // is a common noun, so it is corrected although it isn't among the terms expected in the
    // request data.
    answer(said({"ラズボドの議事六を開きます"}));
    answer(said({"no mistakes here"}));
    TranscriberImpl worker = make_worker();

    // Only the people group is selected, yet the ungrouped "東京" is expected among the terms as
    // well.
    ASSERT_TRUE(worker.transcribe(glossary_request(std::move(groups), {people})));

    // The request's own terms, then the selected person names and proper nouns not yet listed.
    const std::vector<TranscribeData> data = received();
    ASSERT_EQ(data.size(), 2u);
    for (const TranscribeData& each : data) {
        EXPECT_EQ(surfaces(each.glossary_terms),
                  (std::vector<std::string>{"Razuvod", "山田", "東京"}));
    }
    EXPECT_EQ(texts_of(drain(out_a.receiver)),
              (std::vector<std::vector<std::string>>{{"Razuvodの議事録を開きます"},
                                                     {"no mistakes here"}}));
}

// select_people decides whether "山田" joins the terms. prompt_stored is the expected outcome and
// sets both the stored prompts and the number of skip messages.
struct PersonNameCase {
    std::string name;
    bool select_people;
    bool prompt_stored;
};

TEST_F(TranscriberServicesTest, PersonNameTermKeepsThePromptStoreUnchanged) {
    constexpr std::string_view SKIPPED =
        "Skipping prompt_store update because person-name glossary was used";
    start_glossary();
    const std::string trusted = "Yamada reads the minutes of the last meeting";
    const std::vector<PersonNameCase> cases = {
        {"a person name among the terms", true, false},
        {"proper nouns only", false, true},
    };
    for (const PersonNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case keeps the first case's repeat key and count out of the
        // second, where repeat_count must be 1 again.
        prompt_store = make_shared_prompt_store();
        // The sink keeps its messages across cases, so the check below compares the increase, 1
        // for the first case and 0 for the second, instead of the total.
        const std::size_t skipped_before = sink->count(SKIPPED);
        std::vector<TranscriptAudioGroup> groups;
        groups.push_back(group_of(2.0));
        answer(said({trusted}));
        TranscriberImpl worker = make_worker();

        // With no group selected the request still has glossary terms, "Razuvod" and "東京", so the
        // second case shows that a glossary without person names doesn't block the store.
        const std::vector<std::int64_t> selected =
            c.select_people ? std::vector{people} : std::vector<std::int64_t>{};
        ASSERT_TRUE(worker.transcribe(glossary_request(std::move(groups), selected)));

        const TranscriptionPromptStore store = *prompt_store->store;
        EXPECT_EQ(store.prompts,
                  c.prompt_stored ? std::vector{trusted} : std::vector<std::string>{});
        // Repeat suppression ran either way.
        EXPECT_TRUE(store.last_repeat_key.has_value());
        EXPECT_EQ(store.repeat_count, 1u);
        EXPECT_EQ(sink->count(SKIPPED) - skipped_before, c.prompt_stored ? 0u : 1u);
        // Empties the recorded requests and both outputs so that the next case starts with none
        // left over.
        received();
        drain(out_a.receiver);
        drain(out_b.receiver);
    }
}

// next_prompt is what the second group should be primed with: the first group's text at
// probability 0.95, an empty string at 0.5.
struct CarryOverCase {
    std::string name;
    std::optional<float> language_probability;
    std::string next_prompt;
};

TEST_F(TranscriberServicesTest, TrustedTextPrimesTheNextGroup) {
    const std::string first = "We will start with the budget review today";
    const std::vector<CarryOverCase> cases = {
        {"a confident language", 0.95f, first},
        {"an uncertain language", 0.5f, ""},
    };
    for (const CarryOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        prompt_store = make_shared_prompt_store();
        std::vector<TranscriptAudioGroup> groups;
        // Both groups travel in one request, so the text has to carry over within a single
        // transcribe call.
        groups.push_back(group_of(2.0));
        groups.push_back(group_of(2.0));
        answer(said({first}, Language::English, c.language_probability));
        answer(said({"and then the schedule"}));
        TranscriberImpl worker = make_worker();

        ASSERT_TRUE(worker.transcribe(request_of(std::move(groups))));

        const std::vector<TranscribeData> data = received();
        // Stops the test before the indexing below if a request is missing.
        ASSERT_EQ(data.size(), 2u);
        // The store is new, so the first group has nothing to build on; its prompt is expected to
        // be present but empty, which differs from nullopt.
        EXPECT_EQ(data[0].initial_prompt, std::optional<std::string>(""));
        EXPECT_EQ(data[1].initial_prompt, std::optional(c.next_prompt));
        drain(out_a.receiver);
        drain(out_b.receiver);
    }
}

}  // namespace
}  // namespace razuvod::engine::testing
