#include "setup/init_rag_chat_db.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../settings/settings_test_support.hpp"
#include "error/error.hpp"
#include "log/testing/log_capture.hpp"
#include "one_version_chat_schema.hpp"
#include "rag/rag_chat_db.hpp"
#include "sqlite/migrations.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::read_file;
using testing::write_file;

Result<void> fail_streaming_answers(sqlite::Connection& connection) {
    RZ_TRY(
        connection.execute("UPDATE rag_messages SET status = 'failed' WHERE status = 'streaming'"));
    return {};
}

class InitRagChatDb : public log::testing::LogCaptureTest {
  protected:
    // Asks with the scripted answer; none drops the one-shot unanswered (the dialog closed).
    AskAboutTooNewDatabase ask(std::optional<bool> answer) {
        return [this, answer](const shell::MessageDialogRequest& question,
                              rt::OneshotSender<bool> reply) {
            questions.push_back(question);
            if (answer) {
                (void)reply.send(*answer);
            }
        };
    }

    void write_too_new_database() {
        fs::create_directories(data_);
        auto connection = ok(sqlite::Connection::open(database()));
        ok(connection.execute_batch(
            "CREATE TABLE IF NOT EXISTS future (id INTEGER); PRAGMA user_version = 2"));
    }

    std::vector<fs::path> set_aside_files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(data_)) {
            if (entry.path().filename().string().find(".backup-too-new-") != std::string::npos) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    fs::path database() const { return data_ / "rag_chat.db"; }

    test_support::TempDir home_{"razuvod-chat-db"};
    fs::path data_ = home_.path() / "share" / "razuvod";
    RagChatSchema schema_{testing::migrate_one_version_chat_schema, fail_streaming_answers};
    std::vector<shell::MessageDialogRequest> questions;
};

TEST_F(InitRagChatDb, CreatesMissingDataFolderAndReadiesDatabase) {
    const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));

    EXPECT_EQ(*db.path, database());
    auto connection = ok(db.open());
    EXPECT_EQ(ok(sqlite::user_version(connection)), 1);
    EXPECT_THAT(questions, IsEmpty());
}

TEST_F(InitRagChatDb, ResetsInterruptedAnswersOfAnExistingDatabase) {
    ok(init_rag_chat_db(data_, schema_, ask(true)));
    {
        auto connection = ok(sqlite::Connection::open(database()));
        ok(connection.execute("INSERT INTO rag_messages (status) VALUES ('streaming')"));
    }

    const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));

    auto connection = ok(db.open());
    auto statement = ok(connection.prepare("SELECT status FROM rag_messages"));
    ASSERT_TRUE(ok(statement.step()));
    EXPECT_EQ(ok(statement.text_at(0)), "failed");
}

TEST_F(InitRagChatDb, QuittingOrClosingTheQuestionLeavesTheFilesAsTheyWere) {
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        write_too_new_database();
        const std::string before = read_file(database());
        questions.clear();

        const auto result = init_rag_chat_db(data_, schema_, ask(answer));

        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(is_rag_chat_database_too_new(result.error()));
        ASSERT_EQ(questions.size(), 1U);
        EXPECT_EQ(questions[0], too_new_rag_chat_database_question());
        EXPECT_EQ(read_file(database()), before);
        EXPECT_THAT(set_aside_files(), IsEmpty());
    }
}

TEST_F(InitRagChatDb, SettingAsideMovesTheFileAndReadiesANewOne) {
    write_too_new_database();
    const std::string before = read_file(database());

    const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));

    const auto moved = set_aside_files();
    ASSERT_EQ(moved.size(), 1U);
    EXPECT_EQ(read_file(moved[0]), before);
    auto connection = ok(db.open());
    EXPECT_EQ(ok(sqlite::user_version(connection)), 1);
    const std::string quoted = "\"" + moved[0].string() + "\"";
    EXPECT_THAT(events(),
                ::testing::Contains(log::testing::CapturedEvent{
                    log::Level::Info, "razuvod_lib::initialize::state",
                    "Reinitialized RAG chat database after moving newer database to " + quoted}));
}

TEST_F(InitRagChatDb, OtherFailuresAreReturnedWithoutAsking) {
    // A folder where the database file belongs.
    fs::create_directories(database());

    const auto result = init_rag_chat_db(data_, schema_, ask(true));

    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(is_rag_chat_database_too_new(result.error()));
    EXPECT_THAT(questions, IsEmpty());
}

TEST_F(InitRagChatDb, QuestionOffersSettingAsideAndQuitting) {
    const auto question = too_new_rag_chat_database_question();
    EXPECT_EQ(question.title, "Razuvod");
    EXPECT_EQ(question.message,
              "RAGチャットDBはより新しいバージョンのRazuvodで作成されているため、このバージョン"
              "では開けません。\n\n退避して初期化すると、現在のRAGチャットデータベース関連ファイ"
              "ルを退避して起動します。終了すると、ファイルを変更せずに終了します。");
    EXPECT_TRUE(question.asks);
    EXPECT_EQ(question.ok_label, "退避して初期化");
    EXPECT_EQ(question.cancel_label, "終了");
}

class BackupTooNewFiles : public ::testing::Test {
  protected:
    test_support::TempDir folder_{"razuvod-chat-backup"};
    fs::path database_ = folder_.path() / "rag_chat.db";
    // 2026-03-04 05:06:07 UTC.
    std::chrono::system_clock::time_point now_ =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
        std::chrono::minutes{6} + std::chrono::seconds{7};
};

TEST_F(BackupTooNewFiles, MovesTheDatabaseAndItsCompanionsUnderOneStampedName) {
    write_file(database_, "main");
    write_file(rag::append_path_suffix(database_, "-wal"), "wal");
    write_file(rag::append_path_suffix(database_, "-journal"), "journal");

    const fs::path backup = ok(rag::backup_too_new_rag_chat_files(database_, now_));

    EXPECT_EQ(backup, folder_.path() / "rag_chat.db.backup-too-new-20260304050607");
    EXPECT_EQ(read_file(backup), "main");
    EXPECT_EQ(read_file(rag::append_path_suffix(backup, "-wal")), "wal");
    EXPECT_EQ(read_file(rag::append_path_suffix(backup, "-journal")), "journal");
    EXPECT_FALSE(fs::exists(rag::append_path_suffix(backup, "-shm")));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
        if (!entry.path().filename().string().starts_with("rag_chat.db.backup-too-new-")) {
            left.push_back(entry.path().filename().string());
        }
    }
    EXPECT_THAT(left, IsEmpty());
}

TEST_F(BackupTooNewFiles, TakesTheNextNumberWhenTheNameOrACompanionIsTaken) {
    const fs::path taken = folder_.path() / "rag_chat.db.backup-too-new-20260304050607";
    write_file(taken, "earlier");
    write_file(rag::append_path_suffix(taken, "-1-shm"), "earlier companion");
    write_file(database_, "main");

    const fs::path backup = ok(rag::backup_too_new_rag_chat_files(database_, now_));

    EXPECT_EQ(backup, rag::append_path_suffix(taken, "-2"));
    EXPECT_EQ(read_file(backup), "main");
    EXPECT_EQ(read_file(taken), "earlier");
}

TEST_F(BackupTooNewFiles, MissingDatabaseFailsAndMovesNothing) {
    write_file(rag::append_path_suffix(database_, "-wal"), "wal");

    EXPECT_FALSE(rag::backup_too_new_rag_chat_files(database_, now_).has_value());
    EXPECT_EQ(read_file(rag::append_path_suffix(database_, "-wal")), "wal");
}

TEST_F(BackupTooNewFiles, ACompanionThatCannotMovePutsBackWhatMoved) {
    write_file(database_, "main");
    write_file(rag::append_path_suffix(database_, "-wal"), "wal");
    write_file(rag::append_path_suffix(database_, "-shm"), "shm");
    const auto rename_all_but_shm = [](const fs::path& from, const fs::path& to,
                                       std::error_code& code) {
        if (from.string().ends_with("-shm")) {
            code = std::make_error_code(std::errc::device_or_resource_busy);
            return;
        }
        fs::rename(from, to, code);
    };

    EXPECT_FALSE(
        rag::backup_too_new_rag_chat_files(database_, now_, rename_all_but_shm).has_value());

    EXPECT_EQ(read_file(database_), "main");
    EXPECT_EQ(read_file(rag::append_path_suffix(database_, "-wal")), "wal");
    EXPECT_EQ(read_file(rag::append_path_suffix(database_, "-shm")), "shm");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_.path())) {
        ++files;
    }
    EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace razuvod::app
