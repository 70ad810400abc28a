#include "services/transcript_manager/transcript_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "manager_fixture.hpp"
#include "services/transcript_manager/session_output_dir.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

using Kind = EngineError::Kind;

class TranscriptManagerTest : public ManagerFixture {};

TEST_F(TranscriptManagerTest, StartingCreatesTheSessionFoldersAndASecondStartIsRefused) {
    const std::string id = ok(manager().start_session("meeting"));
    const TranscriptSession held = *manager().get_session(id);
    EXPECT_EQ(held.title, "meeting");
    EXPECT_TRUE(held.started_at.has_value());
    EXPECT_EQ(held.internal_session_dir, internal_dir(id));
    EXPECT_EQ(held.audio_dir_path, internal_dir(id) / "audio");
    EXPECT_TRUE(fs::is_directory(internal_dir(id) / "audio"));

    EXPECT_TRUE(
        fails_with(manager().start_session(""), Kind::InvalidParameter, "Session already active"));
    EXPECT_TRUE(fails_with(manager().restore_session(id), Kind::InvalidParameter,
                           "Session already active"));
    EXPECT_EQ(*manager().get_session(id), held);

    EXPECT_EQ(ok(manager().dispose_session(id)), held);
    EXPECT_TRUE(fails_with(manager().dispose_session(id), Kind::NotFound, "Session " + id));
    EXPECT_FALSE(ok(manager().is_session_registered_in_history(id)));
}

TEST_F(TranscriptManagerTest, AnOutputDirectoryIsMarkedWithTheSessionId) {
    const std::string id = ok(manager().start_session(""));
    const fs::path dir = output_dir("fresh");
    ok(manager().register_session_output_dir(id, dir));
    EXPECT_EQ(read_file(dir / SESSION_ID_MARKER_FILE_NAME), id);
    EXPECT_EQ(manager().get_session(id)->session_output_dir, dir);

    // Registered again, and a marker with a line break: both accepted and left as they are.
    ok(manager().register_session_output_dir(id, dir));
    const fs::path with_line_break = output_dir("line-break");
    write_file(with_line_break / SESSION_ID_MARKER_FILE_NAME, id + "\n");
    ok(manager().register_session_output_dir(id, with_line_break));
    EXPECT_EQ(read_file(with_line_break / SESSION_ID_MARKER_FILE_NAME), id + "\n");
}

TEST_F(TranscriptManagerTest, AnOutputDirectoryThatCannotBeProvedTheSessionsIsRefused) {
    const std::string id = ok(manager().start_session(""));
    const fs::path other = output_dir("other");
    write_file(other / SESSION_ID_MARKER_FILE_NAME, "another-session");
    const fs::path file = root() / "file";
    write_file(file, "");
    const fs::path link = root() / "link";
    fs::create_directory_symlink(output_dir("target"), link);

    struct Case {
        const char* name;
        fs::path dir;
        Kind kind;
    };
    const Case cases[] = {
        {"marker of another session", other, Kind::SessionOutputDirectoryMismatch},
        {"relative path", "output/relative", Kind::SessionOutputDirectoryUnverified},
        {"file", file, Kind::SessionOutputDirectoryUnverified},
        {"root", "/", Kind::SessionOutputDirectoryUnverified},
        {"symbolic link", link, Kind::SessionOutputDirectoryUnverified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fails_with(manager().register_session_output_dir(id, c.dir), c.kind));
        EXPECT_FALSE(manager().get_session(id)->session_output_dir.has_value());
    }
    EXPECT_EQ(read_file(other / SESSION_ID_MARKER_FILE_NAME), "another-session");
    EXPECT_FALSE(fs::exists(link / SESSION_ID_MARKER_FILE_NAME));
    EXPECT_FALSE(fs::exists(fs::path("/") / SESSION_ID_MARKER_FILE_NAME));
}

TEST_F(TranscriptManagerTest, SavingInsertsTheHistoryRowThenUpdatesIt) {
    const std::string id = ok(manager().start_session("first"));
    ok(manager().save_session(id));
    EXPECT_EQ(ok(manager().history_db().get_history(id))->title, "first");

    manager().get_session_mut(id)->title = "second";
    ok(manager().save_session(id));
    EXPECT_EQ(ok(manager().history_db().get_history(id))->title, "second");
}

TEST_F(TranscriptManagerTest, FinishingStoresTheDurationInWholeSeconds) {
    const std::string id = ok(manager().start_session(""));
    TranscriptSession& held = *manager().get_session_mut(id);
    held.started_at = LocalDateTime::from_instant(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
        std::chrono::milliseconds(90'700));

    const TranscriptSession finished = ok(manager().finish_session(id));
    EXPECT_EQ(finished.duration, std::chrono::seconds(90));
    EXPECT_TRUE(finished.finished_at.has_value());
    EXPECT_EQ(ok(manager().history_db().get_history(id))->duration_seconds, 90);
    EXPECT_TRUE(fails_with(manager().finish_session(id), Kind::NotFound, "Session " + id));

    const std::string kept = ok(manager().start_session(""));
    manager().get_session_mut(kept)->duration = std::chrono::seconds(7);
    EXPECT_EQ(ok(manager().finish_session(kept)).duration, std::chrono::seconds(7));
}

TEST_F(TranscriptManagerTest, WithoutAutoSaveNothingIsWrittenButFinishingStillReleases) {
    config_.auto_save = false;
    const std::string id = ok(manager().start_session(""));
    ok(TranscriptInstance::create(database(id)));
    ok(manager().save_session(id));
    EXPECT_FALSE(manager().get_session(id)->data_file_path.has_value());

    const TranscriptSession finished = ok(manager().finish_session(id));
    EXPECT_TRUE(finished.finished_at.has_value());
    EXPECT_TRUE(finished.duration.has_value());
    EXPECT_EQ(manager().get_session(id), nullptr);
    EXPECT_FALSE(ok(manager().is_session_registered_in_history(id)));
    EXPECT_FALSE(fs::exists(backups(id)));
}

TEST_F(TranscriptManagerTest, SavingWithoutBackupsOrDatabaseFileStillRecordsThePaths) {
    struct Case {
        const char* name;
        bool backup_enabled;
        bool database_exists;
    };
    for (const Case c : {Case{"memory session", true, false}, Case{"backups off", false, true}}) {
        SCOPED_TRACE(c.name);
        config_.backup_enabled = c.backup_enabled;
        manager_.reset();
        const std::string id = ok(manager().start_session(""));
        if (c.database_exists) {
            ok(TranscriptInstance::create(database(id)));
        }
        ok(manager().save_session(id));

        const TranscriptSession& held = *manager().get_session(id);
        EXPECT_EQ(held.data_file_path, database(id));
        EXPECT_EQ(held.audio_dir_path, internal_dir(id) / "audio");
        EXPECT_EQ(held.file_size_bytes, c.database_exists ? fs::file_size(database(id)) : 0u);
        EXPECT_FALSE(fs::exists(backups(id)));
        ok(manager().dispose_session(id));
    }
}

TEST_F(TranscriptManagerTest, SavingDataOfASessionNotHeldFailsAndWritesNothing) {
    EXPECT_TRUE(fails_with(manager().save_session_data("missing"), Kind::NotFound,
                           "Session not found: missing"));
    EXPECT_FALSE(fs::exists(internal_dir("missing")));
}

TEST_F(TranscriptManagerTest, RestoringNamesTheInternalFolderEvenWhenItIsMissing) {
    EXPECT_TRUE(fails_with(manager().restore_session("unknown"), Kind::NotFound,
                           "Session history not found: unknown"));

    config_.create_session_dirs = false;
    config_.create_audio_dir = false;
    manager_.reset();
    const std::string id = ok(manager().start_session("meeting"));
    ok(manager().finish_session(id));
    ok(manager().restore_session(id));
    EXPECT_EQ(manager().get_session(id)->title, "meeting");
    EXPECT_EQ(manager().get_session(id)->internal_session_dir, internal_dir(id));
    EXPECT_FALSE(fs::exists(internal_dir(id)));

    ok(manager().dispose_session(id));
    ok(manager().delete_session_history(id));
    EXPECT_FALSE(ok(manager().is_session_registered_in_history(id)));
    ok(manager().optimize_database());
}

}  // namespace
}  // namespace razuvod::engine
