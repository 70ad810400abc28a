// The chat and message commands over a real chat database, and the chat sources' way into the
// asset scope.

#include "rag_chat/chats/chat_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "chat_fixture.hpp"
#include "rag_chat/attachments/image/image_storage.hpp"
#include "rag_chat/chats/chat_store.hpp"
#include "rag_chat/history_cache.hpp"
#include "shell/asset_scope.hpp"
#include "window/chat_source_asset_scope.hpp"

namespace razuvod::app::rag_chat {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace bodies = commands::bodies;

// Keeps the order of the response, so callers can check the sorting as well as the content.
std::vector<std::string> titles(const db::RagChatsListResponse& response) {
    std::vector<std::string> found;
    for (const auto& chat : response.chats) {
        found.push_back(chat.title);
    }
    return found;
}

// Keeps duplicates, so a source linked twice to the same chat would show up.
std::vector<std::int64_t> source_ids(const db::RagChat& chat) {
    std::vector<std::int64_t> found;
    for (const auto& source : chat.sources) {
        found.push_back(source.id);
    }
    return found;
}

// Creates the parent folders first, since an ofstream does not create them and would fail without
// a word.
void write_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

using ChatCommands = ChatFixture;

// With 45 chats and a page size of 20 the pages hold 20, 20 and 5, which covers a full page, a
// partial last page and an offset past the end.
TEST_F(ChatCommands, TheListComesInPagesOfTheLatestUpdatedWithTheirTotal) {
    for (int i = 0; i < 45; ++i) {
        // Chats 44 and 45 share their update time: the higher id comes first.
        add_chat(fmt::format("chat {}", i + 1),
                 fmt::format("2026-01-01T00:{:02}:00+00:00", std::min(i, 43)));
    }
    struct Case {
        // No limit means 20. Limits of 0 and -1 are raised to 1, and 500 simply returns all 45.
        std::optional<std::int64_t> limit;
        // No offset and a negative one both start at the first chat.
        std::optional<std::int64_t> offset;
        std::size_t size;
        std::optional<std::string> first;
        // True while rows remain after the page: 20 + 20 = 40 is below 45, whereas 40 + 5 reaches
        // it.
        bool has_more;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 20, "chat 45", true},
        {20, 0, 20, "chat 45", true},
        {20, 20, 20, "chat 25", true},
        {20, 40, 5, "chat 5", false},
        {20, 45, 0, std::nullopt, false},
        {0, std::nullopt, 1, "chat 45", true},
        {-1, std::nullopt, 1, "chat 45", true},
        {500, std::nullopt, 45, "chat 45", false},
        {20, -1, 20, "chat 45", true},
    };
    for (const Case& c : cases) {
        // -99 only stands for an absent value in the trace; it is not passed to the command.
        SCOPED_TRACE(
            fmt::format("limit {} offset {}", c.limit.value_or(-99), c.offset.value_or(-99)));
        const auto page =
            answered(bodies::rag_chats_list(db, std::nullopt, std::nullopt, c.limit, c.offset));
        // The total counts all the chats, not those on the page, and stays 45 even when the offset
        // leaves the page empty.
        EXPECT_EQ(page.total, 45);
        EXPECT_EQ(page.chats.size(), c.size);
        EXPECT_EQ(page.has_more, c.has_more);
        if (c.first) {
            ASSERT_FALSE(page.chats.empty());
            EXPECT_EQ(page.chats.front().title, *c.first);
        }
    }
    // Checks the tie itself: the two chats with equal times must come in descending id order.
    const auto second = answered(bodies::rag_chats_list(db, std::nullopt, std::nullopt, 2, 0));
    EXPECT_THAT(titles(second), ElementsAre("chat 45", "chat 44"));
}

// Searches ignore case and surrounding spaces, and treat the SQL wildcards as plain characters.
TEST_F(ChatCommands, TitleSearchesMatchLiterallyAndSourceFiltersByLink) {
    for (const char* title : {"Plan A", "the plan", "abc", "a_c", "100% done", "other"}) {
        // The title length gives the seconds, for example 6 for "Plan A" and 8 for "the plan". The
        // modulo keeps it to one digit, so the timestamp stays well formed.
        add_chat(title,
                 fmt::format("2026-01-01T00:00:0{}+00:00", std::string_view(title).size() % 10));
    }
    const std::int64_t used = add_source("folder", std::nullopt);
    const std::int64_t unused = add_source("folder", std::nullopt);
    {
        auto connection = test_support::ok(db.open());
        // Links chat 3, which is "abc" because the titles are inserted in order into an empty
        // table. Moving a title in the list above changes which chat this is.
        test_support::ok(connection.execute("INSERT INTO rag_chat_sources VALUES (3, ?)", used));
    }
    // A blank search filters nothing, and the ideographic space U+3000 is trimmed like an ordinary
    // one. "a_c" must not find "abc", which it would if the underscore were a wildcard. Search and
    // source must both match, and an unknown source gives an empty list, not an error.
    struct Case {
        std::optional<std::string> search;
        std::optional<std::int64_t> source_id;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"  ", std::nullopt, {"100% done", "the plan", "Plan A", "other", "abc", "a_c"}},
        {" Plan ", std::nullopt, {"the plan", "Plan A"}},
        {"\u3000Plan\u3000", std::nullopt, {"the plan", "Plan A"}},
        {"%", std::nullopt, {"100% done"}},
        {"a_c", std::nullopt, {"a_c"}},
        {std::nullopt, used, {"abc"}},
        {"plan", used, {}},
        {std::nullopt, unused, {}},
        {std::nullopt, 999, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.value_or("(none)"));
        // The limit of 200 is well above the six chats, so each result fits on one page and the
        // total can be compared with its size.
        const auto page =
            answered(bodies::rag_chats_list(db, c.search, c.source_id, 200, std::nullopt));
        auto found = titles(page);
        // Both sides are sorted because "abc" and "a_c" share a time, and because this test is
        // about which chats match, not their order.
        std::sort(found.begin(), found.end());
        auto expected = c.found;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(c.found.size()));
        EXPECT_FALSE(page.has_more);
    }
}

TEST_F(ChatCommands, APreviewIsTheNewestMessagesFirst160Characters) {
    const std::int64_t empty = add_chat("empty", "2026-01-01T00:00:01+00:00");
    const std::int64_t pending = add_chat("pending", "2026-01-01T00:00:02+00:00");
    const std::int64_t talk = add_chat("talk", "2026-01-01T00:00:03+00:00");
    add_message(pending, "question");
    // The newest message decides even when it is empty, so this chat's preview is "" and not
    // "question".
    add_message(pending, "", std::nullopt, "pending");
    add_message(talk, "old");
    std::string long_text;
    // Each of these characters takes 3 bytes in UTF-8. A cut at 160 bytes would fall inside the
    // 54th character, so the expected 160 characters (480 bytes) show that characters are counted.
    for (int i = 0; i < 200; ++i) {
        long_text += "議";
    }
    add_message(talk, long_text);
    const auto page = answered(bodies::rag_chats_list(db, std::nullopt, std::nullopt, 20, 0));
    // An assertion and not an expectation, because the lines below index the three chats.
    ASSERT_EQ(page.chats.size(), 3U);
    std::string first_160;
    for (int i = 0; i < 160; ++i) {
        first_160 += "議";
    }
    EXPECT_EQ(page.chats[0].id, talk);
    EXPECT_EQ(page.chats[0].last_message_preview, first_160);
    EXPECT_EQ(page.chats[1].id, pending);
    EXPECT_EQ(page.chats[1].last_message_preview, "");
    EXPECT_EQ(page.chats[2].id, empty);
    // No messages at all gives no preview, which is distinct from the empty preview of the pending
    // chat.
    EXPECT_EQ(page.chats[2].last_message_preview, std::nullopt);
}

// Creating stores a given title untouched, while renaming trims it. A missing title gets the
// default, but a rename to blanks gives an empty title.
TEST_F(ChatCommands, CreatingKeepsTheTitleAndLinksEachSourceOnce) {
    const std::int64_t source = add_source("meetingrecord", std::nullopt);
    const auto untitled = answered(bodies::rag_chats_create(db, {}, app));
    EXPECT_EQ(untitled.title, "新規チャット");
    EXPECT_EQ(untitled.created_at, untitled.updated_at);
    EXPECT_THAT(untitled.messages, IsEmpty());

    // The same source is passed twice and must produce a single link row, not a failure on the
    // second.
    const auto spaced = answered(bodies::rag_chats_create(
        db, {.title = "  Plan  ", .source_ids = std::vector<std::int64_t>{source, source}}, app));
    EXPECT_EQ(spaced.title, "  Plan  ");
    EXPECT_THAT(source_ids(spaced), ElementsAre(source));
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_chat_sources"), 1);

    const auto renamed = answered(bodies::rag_chats_set_title(db, spaced.id, "  Plan  "));
    EXPECT_EQ(renamed.title, "Plan");
    // Greater or equal, because both times may fall within the same clock step.
    EXPECT_GE(renamed.updated_at, spaced.updated_at);
    EXPECT_EQ(answered(bodies::rag_chats_set_title(db, spaced.id, " \u3000 ")).title, "");
}

// A source id that names no source fails with the database's foreign-key error and leaves the
// database as it was.
TEST_F(ChatCommands, AnUnknownSourceIdChangesNothing) {
    const std::int64_t kept = add_source("folder", std::nullopt);
    // The valid id comes first, so the chat and one link may already be written when 999 fails.
    // The count of 0 below shows that all of it is undone.
    EXPECT_EQ(rejected(bodies::rag_chats_create(
                  db, {.title = "x", .source_ids = std::vector<std::int64_t>{kept, 999}}, app)),
              "Other");
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_chats"), 0);

    const auto chat = answered(
        bodies::rag_chats_create(db, {.source_ids = std::vector<std::int64_t>{kept}}, app));
    EXPECT_EQ(rejected(bodies::rag_chats_set_sources(db, chat.id, {999}, app)), "Other");
    // The earlier link is still there, so a failed replacement does not leave the chat with its
    // sources removed.
    EXPECT_THAT(source_ids(answered(bodies::rag_chats_get(db, chat.id, app))), ElementsAre(kept));

    // An empty list is a valid replacement. It removes the links only; the source itself stays, as
    // the count below shows.
    const auto emptied = answered(bodies::rag_chats_set_sources(db, chat.id, {}, app));
    EXPECT_THAT(emptied.sources, IsEmpty());
    EXPECT_GE(emptied.updated_at, chat.updated_at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_sources"), 1);
}

TEST_F(ChatCommands, AnUnknownChatIsSessionNotFound) {
    EXPECT_EQ(rejected(bodies::rag_chats_get(db, 7, app)), "SessionNotFound");
    EXPECT_EQ(rejected(bodies::rag_chats_set_title(db, 7, "t")), "SessionNotFound");
    // With no source ids there is no foreign key to fail, so the command has to notice the missing
    // chat by itself.
    EXPECT_EQ(rejected(bodies::rag_chats_set_sources(db, 7, {}, app)), "SessionNotFound");
    EXPECT_EQ(rejected(bodies::rag_chats_delete(db, 7)), "SessionNotFound");
    // A missing chat must be an error here and not an empty page, which is what an existing chat
    // without messages gives.
    EXPECT_EQ(rejected(bodies::rag_messages_list(db, 7, std::nullopt, std::nullopt)),
              "SessionNotFound");
}

// The limit takes the newest messages before the given id, and the page is then returned in
// ascending order.
TEST_F(ChatCommands, MessagesComePageByPageOldestFirst) {
    const std::int64_t chat = add_chat("c", "u");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(add_message(chat, fmt::format("m{}", i)));
    }
    auto listed = [&](std::optional<std::int64_t> limit, std::optional<std::int64_t> before) {
        std::vector<std::int64_t> found;
        for (const auto& message :
             answered(bodies::rag_messages_list(db, chat, limit, before)).messages) {
            found.push_back(message.id);
        }
        return found;
    };
    EXPECT_EQ(listed(std::nullopt, std::nullopt), ids);
    EXPECT_THAT(listed(2, std::nullopt), ElementsAre(ids[3], ids[4]));
    // The before id is exclusive: with ids[3] and a limit of 2 the page is ids[1] and ids[2], so a
    // caller passes the first id of one page to get the previous one.
    EXPECT_THAT(listed(2, ids[3]), ElementsAre(ids[1], ids[2]));
    EXPECT_THAT(listed(2, ids[1]), ElementsAre(ids[0]));
    // Unlike the chat list, a limit of 0 gives no messages and a negative one gives all of them.
    EXPECT_THAT(listed(0, std::nullopt), IsEmpty());
    EXPECT_EQ(listed(-1, std::nullopt), ids);
}

// The shared image is named three times in two messages, one attachment list cannot be parsed, and
// one image lies outside the image storage. None of these may stop the deletion.
TEST_F(ChatCommands, DeletingAChatRemovesItsImagesOnceAndKeepsEverythingElse) {
    const fs::path images = test_support::ok(attachments::image::image_storage_dir());
    const std::int64_t source = add_source("folder", std::nullopt);
    const auto chat = answered(
        bodies::rag_chats_create(db, {.source_ids = std::vector<std::int64_t>{source}}, app));
    const fs::path chat_folder = images / attachments::image::chat_image_folder_name(chat.id);
    const fs::path shared = chat_folder / "shared.png";
    const fs::path own = chat_folder / "own.png";
    // Lies in the test's folder and not in the chat's image folder, so it must survive although a
    // message names it.
    const fs::path outside = folder.path() / "outside.png";
    for (const fs::path& file : {shared, own, outside}) {
        write_file(file);
    }
    auto image = [](const fs::path& path) {
        return fmt::format(R"({{"id":"i","name":"n","mimeType":"image/png","storagePath":"{}"}})",
                           path.string());
    };
    add_message(chat.id, "a", "[" + image(shared) + "," + image(shared) + "]");
    add_message(chat.id, "b", "[" + image(shared) + "," + image(own) + "]");
    // Text that is not JSON is skipped with a warning, and the messages after it are still read.
    add_message(chat.id, "c", "not a list");
    add_message(chat.id, "d", "[" + image(outside) + "]");
    {
        auto connection = test_support::ok(db.open());
        // Collecting lists each path once, in order of first appearance, and still includes the
        // outside file. Sparing that file is therefore up to the deletion, not to this step.
        EXPECT_THAT(test_support::ok(chats::collect_chat_image_paths(connection, chat.id)),
                    ElementsAre(shared.string(), own.string(), outside.string()));
    }

    // Filled so that the check after the deletion shows the cached history being dropped as well.
    cache_rag_chat_history(chat.id, {engine::llm::Message::user("question")});

    answered(bodies::rag_chats_delete(db, chat.id));
    EXPECT_EQ(cached_rag_chat_history(chat.id), std::nullopt);
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(chat_folder));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_chats"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_messages"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_chat_sources"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_sources"), 1);
    int warnings = 0;
    for (const auto& event : events()) {
        warnings +=
            event.message == "Failed to parse RAG chat attached image metadata during cleanup";
    }
    EXPECT_EQ(warnings, 2) << "once while collecting above, once while deleting";
}

// Opening a chat lets the page load a folder source's documents and an audio source's file;
// meeting records, sources without a path and paths that cannot be given are skipped.
TEST_F(ChatCommands, OpeningAChatAllowsItsSourcesFiles) {
    const fs::path notes = folder.path() / "notes";
    // The upper-case extension checks that audio files are recognised whatever their case.
    const fs::path audio = folder.path() / "talk.WAV";
    const fs::path script = folder.path() / "run.sh";
    fs::create_directories(notes);
    write_file(audio);
    write_file(script);
    // The first two are allowed. The meeting record and the folder without a path are skipped
    // silently, while the missing folder and the script are skipped with a warning.
    const std::vector<std::int64_t> ids = {
        add_source("folder", notes.string()),
        add_source("audio", audio.string()),
        add_source("meetingrecord", (folder.path() / "meeting").string()),
        add_source("folder", std::nullopt),
        add_source("folder", (folder.path() / "missing").string()),
        add_source("video", script.string()),
    };
    // Creating a chat already opens its sources, so the scope is filled before any rag_chats_get.
    const auto chat = answered(bodies::rag_chats_create(db, {.source_ids = ids}, app));
    using Entry = FakeChatSourceScope::Entry;
    // The scope receives canonical paths, so the expected ones are resolved too; a temporary
    // folder reached through a link would otherwise not match.
    EXPECT_THAT(scope->entries(),
                ::testing::UnorderedElementsAre(Entry{"documents", fs::canonical(notes)},
                                                Entry{"file", fs::canonical(audio)}));
    int skipped = 0;
    for (const auto& event : events()) {
        skipped += event.level == log::Level::Warn &&
                   event.message == "Skipped RAG chat source for the asset protocol";
    }
    EXPECT_EQ(skipped, 2) << "the missing folder and the script";

    // A refusal of the scope is skipped the same way; the chat still opens.
    scope->refuse();
    EXPECT_EQ(answered(bodies::rag_chats_get(db, chat.id, app)).id, chat.id);
}

TEST_F(ChatCommands, OpeningAChatAgainAddsNothingToTheWindowsScope) {
    const fs::path notes = folder.path() / "notes";
    const fs::path audio = folder.path() / "talk.mp3";
    write_file(notes / "plan.md");
    write_file(audio);
    // Uses the real asset scope behind a handle of its own, because the fixture's fake records
    // calls and could not show how repeated ones are merged.
    auto asset_scope = std::make_shared<shell::AssetScope>();
    AppHandle window{std::make_shared<ManagedState>(), nullptr};
    window.state->manage<chats::ChatSourceScope>(
        std::make_shared<shell::ChatSourceAssetScope>(asset_scope));
    // The chat is opened three times in all, by this call and the two below, yet each source must
    // leave a single entry.
    const auto chat = answered(bodies::rag_chats_create(
        db,
        {.source_ids = std::vector<std::int64_t>{add_source("folder", notes.string()),
                                                 add_source("audio", audio.string())}},
        window));
    answered(bodies::rag_chats_get(db, chat.id, window));
    answered(bodies::rag_chats_get(db, chat.id, window));
    EXPECT_THAT(asset_scope->document_entries(), ElementsAre(fs::canonical(notes)));
    EXPECT_THAT(asset_scope->entries(), ElementsAre(fs::canonical(audio)));
    // The file has no entry of its own; it resolves because its folder was allowed.
    EXPECT_TRUE(asset_scope->resolve((notes / "plan.md").string()).has_value());
}

TEST_F(ChatCommands, WithoutAScopeTheChatCannotBeOpened) {
    // The chat has to exist, or the command could fail with SessionNotFound and not because of the
    // missing scope.
    const std::int64_t chat = add_chat("c", "u");
    // A handle whose state manages nothing, so looking up the source scope finds none.
    const AppHandle headless{std::make_shared<ManagedState>(), nullptr};
    EXPECT_EQ(rejected(bodies::rag_chats_get(db, chat, headless)), "NotInitialized");
}

}  // namespace
}  // namespace razuvod::app::rag_chat
