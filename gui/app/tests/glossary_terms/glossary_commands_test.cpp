// The glossary commands over a real glossary database handed to the real engine.

#include "glossary_terms/glossary_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/glossary_loop.hpp"
#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/glossary/glossary_database.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using test_support::TempDir;

// Takes the value out of a result. A failed result marks the test as failed but does not stop it:
// the caller goes on with T{}, which is 0 for an id and an empty list for a list.
template <class T>
T answer(CommandResult<T> result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? std::move(*result) : T{};
}

// Builds a term as a caller would send it; std::nullopt as the group makes it an ungrouped one.
GlossaryTerm term(std::string surface, std::optional<I64> group_id,
                  std::vector<std::string> mistakes = {}) {
    GlossaryTerm made;
    made.surface = std::move(surface);
    made.reading = "テスト";
    // A marker value. The editing test checks that it does not come back, so the normalized form
    // sent by a caller is not the one stored.
    made.normalized = "sent by the page";
    made.group_id = group_id;
    made.common_mistakes = std::move(mistakes);
    return made;
}

// Keeps the order of the answer, so comparing surfaces checks the sorting as well.
std::vector<std::string> surfaces(const std::vector<GlossaryTerm>& terms) {
    std::vector<std::string> out;
    for (const GlossaryTerm& each : terms) {
        out.push_back(each.surface);
    }
    return out;
}

// get_if gives null when the payload holds another type, so the pointer is tested before the
// engine's own kind is read.
bool is_engine_not_initialized(const CommandError& error) {
    const auto* engine = std::get_if<engine::EngineError>(&error.error().payload());
    return error.error().kind() == Error::Kind::Engine && engine != nullptr &&
           engine->kind() == engine::EngineError::Kind::EngineNotInitialized;
}

// The engine lives in one slot shared by the whole process. Each test therefore stores its own
// engine and takes it out again, and tests of this fixture must not run at the same time in one
// process.
class GlossaryCommandsTest : public ::testing::Test {
  protected:
    // The new engine has no glossary loop yet; a test that needs one calls hand_over_database().
    void SetUp() override { engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create()); }
    void TearDown() override {
        // Taking the engine empties the slot, so a second call does nothing. Tests rely on this
        // when they call TearDown() themselves and the framework calls it again at the end.
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    // Hands a fresh glossary database to the engine, as the start-up does.
    void hand_over_database() {
        auto database = engine::GlossaryDatabase::new_file(dir_.path() / "glossary_database.db");
        // A failed ASSERT returns from this helper only; the calling test would still go on.
        ASSERT_TRUE(database.has_value()) << database.error().debug_string();
        // The database moves into the loop state and from there to the engine. The slot must hold
        // an engine at this point, since the result of lock() is dereferenced.
        engine::RAZUVOD_ENGINE.lock()->set_glossary_database(
            engine::GlossaryDatabaseEventLoopState(std::move(*database)));
    }

  private:
    // Members are destroyed after TearDown(), so the engine is shut down before the folder with
    // its database goes.
    TempDir dir_{"rz_glossary_commands"};
};

TEST_F(GlossaryCommandsTest, BeforeTheHandOverListsAreEmptyAndEditsFail) {
    // Run against two states that must look alike to the caller: lists answer empty, while each
    // edit fails with the same error and message.
    auto check = [] {
        EXPECT_TRUE(answer(transcript_get_all_glossary_groups()).empty());
        EXPECT_TRUE(answer(transcript_get_all_glossary_terms()).empty());
        const std::vector<CommandError> failures = {
            transcript_create_glossary_group("g").error(),
            transcript_delete_glossary_group(1).error(),
            transcript_add_glossary_term(term("a", std::nullopt)).error(),
            transcript_update_glossary_term(1, term("a", std::nullopt)).error(),
            transcript_delete_glossary_term(1).error(),
        };
        for (const CommandError& failure : failures) {
            EXPECT_TRUE(is_engine_not_initialized(failure)) << failure.message();
            EXPECT_EQ(failure.message(), "Engine has not been initialized yet");
        }
    };
    check();  // an engine without a glossary loop
    TearDown();
    check();  // no engine at all
}

// Availability follows the loop and not the engine: false with a bare engine, true after the
// hand-over, false again once the engine is gone. Reading terms by group answers an empty list in
// both unavailable states.
TEST_F(GlossaryCommandsTest, TheGlossaryIsAvailableOnceTheEngineHoldsItsLoop) {
    EXPECT_FALSE(transcript_is_glossary_database_available());
    EXPECT_TRUE(answer(transcript_get_glossary_terms_by_group({1})).empty());
    hand_over_database();
    EXPECT_TRUE(transcript_is_glossary_database_available());
    TearDown();
    EXPECT_FALSE(transcript_is_glossary_database_available());
    EXPECT_TRUE(answer(transcript_get_glossary_terms_by_group({1})).empty());
}

TEST_F(GlossaryCommandsTest, TermsByGroupAreTheUngroupedOnesAndThoseOfTheListedGroups) {
    hand_over_database();
    const I64 work = answer(transcript_create_glossary_group("work"));
    const I64 home = answer(transcript_create_glossary_group("home"));
    // Added in the order kettle, deadline, alpha, so the sorted lists expected below cannot come
    // from insertion order.
    answer(transcript_add_glossary_term(term("kettle", home)));
    answer(transcript_add_glossary_term(term("deadline", work)));
    answer(transcript_add_glossary_term(term("alpha", std::nullopt)));

    // Even an empty list of groups yields the ungrouped terms.
    EXPECT_EQ(surfaces(answer(transcript_get_glossary_terms_by_group({}))),
              std::vector<std::string>{"alpha"});
    EXPECT_EQ(surfaces(answer(transcript_get_glossary_terms_by_group({work}))),
              (std::vector<std::string>{"alpha", "deadline"}));
    // Naming home before work does not put kettle before deadline; the answer is ordered by
    // surface.
    EXPECT_EQ(surfaces(answer(transcript_get_glossary_terms_by_group({home, work}))),
              (std::vector<std::string>{"alpha", "deadline", "kettle"}));
}

TEST_F(GlossaryCommandsTest, GroupsAndTermsAreEditedThroughTheLoop) {
    hand_over_database();
    const I64 work = answer(transcript_create_glossary_group("work"));
    const I64 home = answer(transcript_create_glossary_group("home"));

    // Group names are unique: the second "work" fails and adds no row, as the list below shows.
    const CommandResult<I64> duplicate = transcript_create_glossary_group("work");
    ASSERT_FALSE(duplicate.has_value());
    const std::vector<GlossaryGroup> groups = answer(transcript_get_all_glossary_groups());
    // Sorted by name, since "work" was created first.
    EXPECT_EQ(groups, (std::vector<GlossaryGroup>{{home, "home"}, {work, "work"}}));

    const I64 kettle = answer(transcript_add_glossary_term(term("kettle", home, {"kettel"})));
    answer(transcript_add_glossary_term(term("deadline", work)));
    answer(transcript_add_glossary_term(term("budget", work)));
    answer(transcript_add_glossary_term(term("alpha", std::nullopt)));

    // Sorted by surface, kettle comes last. The checks on terms.back() here and after the update
    // depend on that.
    std::vector<GlossaryTerm> terms = answer(transcript_get_all_glossary_terms());
    EXPECT_EQ(surfaces(terms), (std::vector<std::string>{"alpha", "budget", "deadline", "kettle"}));
    EXPECT_NE(terms.back().normalized, "sent by the page");
    EXPECT_EQ(terms.back().common_mistakes, (std::vector<std::string>{"kettel"}));

    // Updating replaces the mistakes; an empty list leaves none.
    answer(transcript_update_glossary_term(kettle, term("kettle", home, {})));
    terms = answer(transcript_get_all_glossary_terms());
    EXPECT_TRUE(terms.back().common_mistakes.empty());

    // Deleting a group takes its terms only; ids that name no row change nothing.
    answer(transcript_delete_glossary_group(work));
    answer(transcript_delete_glossary_group(9999));
    answer(transcript_delete_glossary_term(9999));
    // The terms budget and deadline went with their group; alpha has no group and kettle belongs
    // to home, so both stay.
    EXPECT_EQ(surfaces(answer(transcript_get_all_glossary_terms())),
              (std::vector<std::string>{"alpha", "kettle"}));
    EXPECT_EQ(answer(transcript_get_all_glossary_groups()),
              (std::vector<GlossaryGroup>{{home, "home"}}));

    answer(transcript_delete_glossary_term(kettle));
    EXPECT_EQ(surfaces(answer(transcript_get_all_glossary_terms())),
              (std::vector<std::string>{"alpha"}));
}

TEST_F(GlossaryCommandsTest, ARepeatedMistakeFailsAndWritesNothing) {
    hand_over_database();
    const I64 kept = answer(transcript_add_glossary_term(term("kettle", std::nullopt, {"kettel"})));

    // The same mistake twice within one term is refused, both when adding and when updating.
    EXPECT_FALSE(transcript_add_glossary_term(term("new", std::nullopt, {"nu", "nu"})).has_value());
    EXPECT_FALSE(transcript_update_glossary_term(kept, term("changed", std::nullopt, {"x", "x"}))
                     .has_value());

    const std::vector<GlossaryTerm> terms = answer(transcript_get_all_glossary_terms());
    // One check covers both failures: "new" was not added and "kettle" was not renamed to
    // "changed". It also stops the test before terms[0] could be read from an empty list.
    ASSERT_EQ(surfaces(terms), (std::vector<std::string>{"kettle"}));
    // The old mistake is still there, so the failed update did not clear the list before giving
    // up.
    EXPECT_EQ(terms[0].common_mistakes, (std::vector<std::string>{"kettel"}));
}

}  // namespace
}  // namespace razuvod::app::commands::bodies
