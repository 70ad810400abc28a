/*
 * Drives the glossary database through its event loop, with a new file in a temporary folder for
 * each test that uses the fixture. Requests go through a sender to the loop, which owns the
 * database, and results or database errors come back in the reply. The fixture holds a sender for
 * as long as the loop should run; dropping the last one ends the loop, and only then can it be
 * joined. The last test runs no loop and uses a mailbox whose receiver is gone.
 */
#include "engine/event_loop/glossary_loop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/event_loop/task/singleton.hpp"
#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"
#include "sqlite/sqlite_error.hpp"

namespace razuvod::engine {
namespace {

using Ids = std::vector<std::int64_t>;

GlossaryTerm term(std::string surface, std::vector<std::string> mistakes, bool use_llm = false,
                  std::optional<std::int64_t> group_id = std::nullopt) {
    GlossaryTerm t;
    t.surface = std::move(surface);
    t.reading = "ヨミ";
    t.pos = PartOfSpeech::Kind::Noun;
    t.group_id = group_id;
    t.common_mistakes = std::move(mistakes);
    t.use_llm = use_llm;
    return t;
}

// A "GlossaryDatabase" loop over a glossary file in a fresh temporary folder.
class GlossaryDatabaseLoopTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "razuvod-glossary-loop-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, so the folder's path is read from
        // the pattern after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        auto database = GlossaryDatabase::new_file(folder / GLOSSARY_DATABASE_FILE_NAME);
        ASSERT_TRUE(database) << database.error().debug_string();
        auto started = SingletonEventLoop::create<GlossaryDatabaseEvent>(
            "GlossaryDatabase", GlossaryDatabaseEventLoopState(std::move(*database)), collector);
        loop = std::move(started.loop);
        sender.emplace(std::move(started.sender));
    }

    void TearDown() override {
        // The sender has to go first: the loop ends when its last sender is gone, and the join
        // would otherwise wait forever. After a test that has joined already, this is a second
        // join, which must give true again.
        sender.reset();
        EXPECT_TRUE(loop.join());
        std::error_code ignored;
        // Comes after the join, so the loop can't write to the folder any more.
        std::filesystem::remove_all(folder, ignored);
        LogCaptureTest::TearDown();
    }

    const GlossaryDatabaseEventSender& glossary() const { return *sender; }

    std::filesystem::path folder;
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    RazuvodEngineErrorCollector collector{errors.sender};
    SingletonEventLoop loop;
    // Optional, so that a test can drop the fixture's sender before its end.
    std::optional<GlossaryDatabaseEventSender> sender;
};

TEST_F(GlossaryDatabaseLoopTest, ServesEveryGlossaryOperation) {
    const std::int64_t group = create_group(glossary(), "数学").value();
    EXPECT_EQ(get_all_groups(glossary()).value(), (std::vector<GlossaryGroup>{{group, "数学"}}));

    const std::int64_t direct =
        add_term(glossary(), term("単位ベクトル", {"単位べクトル"})).value();
    // The term above is corrected directly and has no group; this one is left to the LLM and
    // belongs to the group.
    const std::int64_t llm = add_term(glossary(), term("固有値", {"固有地"}, true, group)).value();
    ASSERT_TRUE(add_mistake(glossary(), direct, "単位ベクター"));
    EXPECT_EQ(get_mistakes_by_term_id(glossary(), direct).value(),
              (std::vector<std::string>{"単位べクトル", "単位ベクター"}));
    ASSERT_TRUE(delete_mistake(glossary(), direct, "単位ベクター"));
    EXPECT_EQ(get_all_mistakes(glossary()).value(),
              (std::vector<TermMistake>{{direct, "単位べクトル"}, {llm, "固有地"}}));
    // Terms without a group are included: the group brings 固有地 and the ungrouped term its one
    // remaining mistake, which makes 2.
    EXPECT_EQ(get_mistakes_by_group_ids(glossary(), Ids{group}).value().size(), 2u);
    // With no group ids only the ungrouped term is left.
    EXPECT_EQ(get_terms_by_group(glossary(), Ids{}).value().size(), 1u);
    EXPECT_EQ(get_all_terms(glossary()).value().size(), 2u);

    const std::string text = "単位べクトルの固有地";
    // Only the mistake of the term without use_llm is replaced; 固有地 stays as it was.
    EXPECT_EQ(detect_simple_mistakes_in_text(glossary(), text, Ids{group}).value(),
              "単位ベクトルの固有地");
    const auto llm_matches = detect_mistakes_in_text(glossary(), text, Ids{group}, true).value();
    ASSERT_EQ(llm_matches.size(), 1u);
    EXPECT_EQ(llm_matches[0].text, "固有地");
    // Counted in characters: 単位べクトルの is 7 characters long, though 21 bytes in UTF-8.
    EXPECT_EQ(llm_matches[0].start, 7u);
    EXPECT_EQ(llm_matches[0].terms.at(0).id, llm);
    const auto direct_matches =
        detect_mistakes_in_text(glossary(), text, Ids{group}, false).value();
    ASSERT_EQ(direct_matches.size(), 1u);
    EXPECT_EQ(direct_matches[0].terms.at(0).id, direct);

    ASSERT_TRUE(update_term(glossary(), direct, term("単位ベクトル", {"タンイベクトル"})));
    // An update replaces the whole list of mistakes, so the earlier one is gone.
    EXPECT_EQ(get_term_by_id(glossary(), direct).value()->common_mistakes,
              std::vector<std::string>{"タンイベクトル"});
    ASSERT_TRUE(delete_term(glossary(), direct));
    // A missing term is an answer, not an error.
    EXPECT_EQ(get_term_by_id(glossary(), direct).value(), std::nullopt);
    ASSERT_TRUE(delete_group(glossary(), group));
    // Deleting the group took its term along; the ungrouped term was deleted before it.
    EXPECT_TRUE(get_all_terms(glossary()).value().empty());
}

TEST_F(GlossaryDatabaseLoopTest, ADatabaseErrorGoesToTheRequesterAndTheLoopServesOn) {
    ASSERT_TRUE(create_group(glossary(), "g"));
    // The recorded caller line is compared with this number, so the call must stay on the very
    // next line.
    const std::uint32_t line = __LINE__ + 1;
    auto duplicate = create_group(glossary(), "g");
    ASSERT_FALSE(duplicate);
    // The root is still the SQLite error and not an EngineError, so a caller can see its kind.
    const auto* root = downcast<sqlite::SqliteError>(duplicate.error().error());
    ASSERT_NE(root, nullptr) << duplicate.error().debug_string();
    EXPECT_EQ(root->kind(), sqlite::SqliteError::Kind::Failure);
    // The requester's call site is the last one recorded.
    EXPECT_EQ(duplicate.error().callers().back().line, line);

    EXPECT_EQ(get_all_groups(glossary()).value().size(), 1u);
    EXPECT_FALSE(errors.receiver.try_recv()) << "nothing goes to the error collector";
}

TEST_F(GlossaryDatabaseLoopTest, RequestsAreAnsweredInQueueOrder) {
    // Two callers queue the same group name before either waits: the first one queued wins.
    const GlossaryDatabaseEventSender other = glossary();
    // Sent by hand because create_group waits for its answer, and the second request could then
    // not be queued before that wait.
    auto [first_reply, first_answer] = rt::Oneshot<Result<std::int64_t>>();
    auto [second_reply, second_answer] = rt::Oneshot<Result<std::int64_t>>();
    ASSERT_TRUE(glossary().send(
        GlossaryDatabaseEvent{GlossaryDatabaseEvent::CreateGroup{"same", std::move(first_reply)}},
        "GlossaryDatabase"));
    // The copied sender is local to this test and gone before TearDown joins the loop, which it
    // would otherwise keep alive.
    ASSERT_TRUE(other.send(
        GlossaryDatabaseEvent{GlossaryDatabaseEvent::CreateGroup{"same", std::move(second_reply)}},
        "GlossaryDatabase"));
    // The outer value is the reply's arrival; the check is on the Result inside it, a success here
    // and a failure for the duplicate name.
    EXPECT_TRUE(first_answer.recv().value());
    EXPECT_FALSE(second_answer.recv().value());
}

TEST_F(GlossaryDatabaseLoopTest, EndsWhenItsLastSenderIsGone) {
    ASSERT_TRUE(create_group(glossary(), "g"));
    sender.reset();
    // Joined before the checks, since the closing log line and the stored data are certain only
    // once the loop has ended.
    ASSERT_TRUE(loop.join());
    EXPECT_EQ(sink->count("Initialized singleton event loop GlossaryDatabase"), 1u);
    EXPECT_EQ(sink->count("Singleton event loop GlossaryDatabase finished"), 1u);
    // What the loop stored is in the file.
    auto reopened = GlossaryDatabase::new_file(folder / GLOSSARY_DATABASE_FILE_NAME);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->get_all_groups().value().size(), 1u);
}

TEST(GlossaryDatabaseRequests, ALoopThatHasEndedIsReportedNotAvailable) {
    rt::Mailbox<GlossaryDatabaseEvent> mailbox(EVENT_QUEUE_CAPACITY);
    { auto ended = std::move(mailbox.receiver); }
    // With the receiver destroyed nothing can take a request, so the helpers must fail instead of
    // waiting for a reply.
    const GlossaryDatabaseEventSender sender(std::move(mailbox.sender), {});

    auto groups = get_all_groups(sender);
    ASSERT_FALSE(groups);
    EXPECT_TRUE(root_is(groups.error(), EngineError::Kind::NotAvailable));
    EXPECT_EQ(groups.error().to_string(), "Not available GlossaryDatabase\n");
    // A request with another answer type must report the ended loop in the same way.
    auto corrected = detect_simple_mistakes_in_text(sender, "text", Ids{});
    ASSERT_FALSE(corrected);
    EXPECT_TRUE(root_is(corrected.error(), EngineError::Kind::NotAvailable));
}

}  // namespace
}  // namespace razuvod::engine
