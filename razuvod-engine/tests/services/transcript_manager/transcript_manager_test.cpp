/*
 * Follows a session through the manager: starting, registering an output directory, saving,
 * finishing, restoring and disposing. The manager holds a started or restored session until it is
 * finished or disposed of, and the history database keeps its row beyond that, so the tests
 * compare the held session, the row and the folders on disk. Settings are changed in the fixture's
 * configuration, followed by a reset when a manager already exists, so that the next access works
 * with a new one. The last test simulates a process that ended in the middle of a recording and
 * checks the recount of what it left behind.
 */
#include "services/transcript_manager/transcript_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "manager_fixture.hpp"
#include "services/transcript_manager/session_output_dir.hpp"
#include "transcript_data/data/speaker.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

using Kind = EngineError::Kind;

class TranscriptManagerTest : public ManagerFixture {};

TEST_F(TranscriptManagerTest, StartingCreatesTheSessionFoldersAndASecondStartIsRefused) {
    const std::string id = ok(manager().start_session("meeting"));
    // A copy, so it can still be compared after the refused calls and after the session has been
    // released.
    const TranscriptSession held = *manager().get_session(id);
    EXPECT_EQ(held.title, "meeting");
    EXPECT_TRUE(held.started_at.has_value());
    EXPECT_EQ(held.internal_session_dir, internal_dir(id));
    EXPECT_EQ(held.audio_dir_path, internal_dir(id) / "audio");
    EXPECT_TRUE(fs::is_directory(internal_dir(id) / "audio"));

    EXPECT_TRUE(
        fails_with(manager().start_session(""), Kind::InvalidParameter, "Session already active"));
    // Restoring is refused as well while a session is held, even for the id of that same session.
    EXPECT_TRUE(fails_with(manager().restore_session(id), Kind::InvalidParameter,
                           "Session already active"));
    EXPECT_EQ(*manager().get_session(id), held);

    // Disposing hands the session back and releases it without saving, which is why no history row
    // exists afterwards.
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
    // The directory is marked before it is registered. The line break is ignored in the
    // comparison, and the file is not rewritten.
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
    // The link's target is an ordinary directory that could be registered under its own path.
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
        // A refused directory must not be remembered by the session, or later steps would work
        // with it.
        EXPECT_FALSE(manager().get_session(id)->session_output_dir.has_value());
    }
    // The refusals also leave the disk alone: the foreign marker is not overwritten, and none is
    // written through the link or into the root.
    EXPECT_EQ(read_file(other / SESSION_ID_MARKER_FILE_NAME), "another-session");
    EXPECT_FALSE(fs::exists(link / SESSION_ID_MARKER_FILE_NAME));
    EXPECT_FALSE(fs::exists(fs::path("/") / SESSION_ID_MARKER_FILE_NAME));
}

TEST_F(TranscriptManagerTest, SavingInsertsTheHistoryRowThenUpdatesIt) {
    const std::string id = ok(manager().start_session("first"));
    ok(manager().save_session(id));
    EXPECT_EQ(ok(manager().history_db().get_history(id))->title, "first");

    // The pointer leads to the held session itself, so the new title is what the next save writes.
    manager().get_session_mut(id)->title = "second";
    ok(manager().save_session(id));
    EXPECT_EQ(ok(manager().history_db().get_history(id))->title, "second");
}

TEST_F(TranscriptManagerTest, FinishingStoresTheDurationInWholeSeconds) {
    const std::string id = ok(manager().start_session(""));
    TranscriptSession& held = *manager().get_session_mut(id);
    // The start is moved back 90.7 s. The duration is cut to whole seconds and not rounded, giving
    // 90 where rounding would give 91. The test has about 0.3 s to finish the session before the
    // result would change.
    held.started_at = LocalDateTime::from_instant(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
        std::chrono::milliseconds(90'700));

    const TranscriptSession finished = ok(manager().finish_session(id));
    EXPECT_EQ(finished.duration, std::chrono::seconds(90));
    EXPECT_TRUE(finished.finished_at.has_value());
    EXPECT_EQ(ok(manager().history_db().get_history(id))->duration_seconds, 90);
    EXPECT_TRUE(fails_with(manager().finish_session(id), Kind::NotFound, "Session " + id));

    const std::string kept = ok(manager().start_session(""));
    // A duration that is already set wins over the one computed from the start time, which would
    // be close to zero here.
    manager().get_session_mut(kept)->duration = std::chrono::seconds(7);
    EXPECT_EQ(ok(manager().finish_session(kept)).duration, std::chrono::seconds(7));
}

TEST_F(TranscriptManagerTest, WithoutAutoSaveNothingIsWrittenButFinishingStillReleases) {
    // Set before the manager is first used in this test, so no reset is needed.
    config_.auto_save = false;
    const std::string id = ok(manager().start_session(""));
    ok(TranscriptInstance::create(database(id)));
    ok(manager().save_session(id));
    // Saving reports success but stops before it records any path in the session.
    EXPECT_FALSE(manager().get_session(id)->data_file_path.has_value());

    // The end time and the duration are still set on the returned session, although no row is
    // written for it.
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
    // In the first case backups are on but there is no file to copy. In the second there is a file
    // but backups are off. Neither creates the backups folder.
    for (const Case c : {Case{"memory session", true, false}, Case{"backups off", false, true}}) {
        SCOPED_TRACE(c.name);
        config_.backup_enabled = c.backup_enabled;
        // Drops the manager, so that the next access builds one with the changed configuration.
        manager_.reset();
        const std::string id = ok(manager().start_session(""));
        if (c.database_exists) {
            ok(TranscriptInstance::create(database(id)));
        }
        ok(manager().save_session(id));

        const TranscriptSession& held = *manager().get_session(id);
        EXPECT_EQ(held.data_file_path, database(id));
        EXPECT_EQ(held.audio_dir_path, internal_dir(id) / "audio");
        // Without a database file the size is recorded as 0 instead of the save failing.
        EXPECT_EQ(held.file_size_bytes, c.database_exists ? fs::file_size(database(id)) : 0u);
        EXPECT_FALSE(fs::exists(backups(id)));
        ok(manager().dispose_session(id));
    }
}

TEST_F(TranscriptManagerTest, SavingDataOfASessionNotHeldFailsAndWritesNothing) {
    EXPECT_TRUE(fails_with(manager().save_session_data("missing"), Kind::NotFound,
                           "Session not found: missing"));
    // The lookup fails before any folder is created for the unknown id.
    EXPECT_FALSE(fs::exists(internal_dir("missing")));
}

TEST_F(TranscriptManagerTest, RestoringNamesTheInternalFolderEvenWhenItIsMissing) {
    EXPECT_TRUE(fails_with(manager().restore_session("unknown"), Kind::NotFound,
                           "Session history not found: unknown"));

    // With both options off the session never gets a folder on disk, so the restored path can only
    // be derived from the id.
    config_.create_session_dirs = false;
    config_.create_audio_dir = false;
    manager_.reset();
    const std::string id = ok(manager().start_session("meeting"));
    ok(manager().finish_session(id));
    ok(manager().restore_session(id));
    EXPECT_EQ(manager().get_session(id)->title, "meeting");
    EXPECT_EQ(manager().get_session(id)->internal_session_dir, internal_dir(id));
    // Restoring names the folder but does not create it.
    EXPECT_FALSE(fs::exists(internal_dir(id)));

    ok(manager().dispose_session(id));
    ok(manager().delete_session_history(id));
    EXPECT_FALSE(ok(manager().is_session_registered_in_history(id)));
    ok(manager().optimize_database());
}

// A mono 16-bit WAV file of silence lasting `seconds` at 16 kHz.
void write_silent_wav(const fs::path& path, double seconds) {
    // For 20.4 s this gives 326400 frames and, at two bytes each, 652800 bytes of data.
    const auto frames = static_cast<std::uint32_t>(seconds * 16000);
    const std::uint32_t data_bytes = frames * 2;
    std::string out = "RIFF";
    const auto put32 = [&out](std::uint32_t value) {
        // WAV numbers are little-endian, so the lowest byte goes first: 32000, which is 0x7D00,
        // becomes 00 7D 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    };
    const auto put16 = [&out](std::uint16_t value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>(value >> 8));
    };
    // The RIFF size leaves out its own first 8 bytes. The header takes 44 bytes in all, so 36 of
    // them count, plus the data.
    put32(36 + data_bytes);
    out += "WAVEfmt ";
    // Length of the format fields that follow, up to the "data" tag.
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(16000);
    // Bytes per second: 16000 frames of one channel with two bytes each. The next value is the
    // size of one frame.
    put32(32000);
    put16(2);
    put16(16);
    out += "data";
    put32(data_bytes);
    // In signed 16-bit samples silence is zero.
    out.append(data_bytes, '\0');
    write_file(path, out);
}

// A recording the process never finished, started ten minutes before it was cut off: its row
// was written as it started, its database holds two segments by two speakers up to 12 s, and
// its output folder a 20.4-s recording and a file that is no audio.
struct InterruptedRecording {
    std::string id;
    fs::path recording;
};

TEST_F(TranscriptManagerTest, AnInterruptedSessionKeepsTheLengthOfItsAudioAndStaysUnfinished) {
    const auto interrupted = [this](const std::string& name) {
        const std::string id = ok(manager().start_session(name));
        // A length taken from the clock would come out near 600 s, far from the 20 s of the audio,
        // so the two sources cannot be confused.
        manager().get_session_mut(id)->started_at =
            LocalDateTime::from_instant(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now()) -
                                        std::chrono::minutes(10));
        const fs::path out = output_dir(name);
        ok(manager().register_session_output_dir(id, out));
        {
            // The block ends the instance before the session is saved.
            TranscriptInstance instance = ok(TranscriptInstance::create(database(id)));
            ok(instance.add_audio_device_info(AudioDeviceInfo{.name = "Default speaker"}));
            ok(instance.pre_add_speaker_name(SpeakerV1{.name = "Aiko"}));
            ok(instance.pre_add_speaker_name(
                SpeakerV1{.name = "Speaker 2", .auto_generated = true}));
            // The last segment ends at 12 s, well before the audio does, so a length taken from
            // the transcript would be noticed too.
            ok(instance.insert(TranscriptDataV1{
                .transcript = {SegmentV1{.text = "a", .global_start = 0.5, .global_end = 4.0},
                               SegmentV1{.text = "b", .global_start = 5.0, .global_end = 12.0}}}));
        }
        // Saved before the recording is written, so the row cannot know the audio's length or size
        // yet. Only a recount can add them.
        ok(manager().save_session(id));
        write_silent_wav(out / "Default speaker.wav", 20.4);
        write_file(out / "notes.txt", "not audio");
        // Held until the process ends: nothing finished it.
        ok(manager().dispose_session(id));
        return InterruptedRecording{.id = id, .recording = out / "Default speaker.wav"};
    };
    const InterruptedRecording at_start = interrupted("recounted at start");
    const InterruptedRecording at_restore = interrupted("recounted at restore");
    // The process ends; the next one recounts what was left unfinished, once.
    manager_.reset();
    // The expected length is 20.4 s cut to whole seconds. The size adds the database and the
    // recording but not notes.txt, which is no audio.
    const auto expect_recounted = [this](const InterruptedRecording& recording) {
        const TranscriptHistoryEntry row = *ok(manager().history_db().get_history(recording.id));
        EXPECT_EQ(row.duration_seconds, 20);
        EXPECT_EQ(row.speaker_count, 2);
        EXPECT_EQ(row.segment_count, 2);
        EXPECT_EQ(row.device_count, 1);
        EXPECT_EQ(row.file_size_bytes,
                  static_cast<std::int64_t>(fs::file_size(database(recording.id)) +
                                            fs::file_size(recording.recording)));
        EXPECT_FALSE(row.finished_at.has_value());
    };
    // Only one is recounted at start (the other is held finished meanwhile), the other when it
    // is reopened.
    {
        // This copy is written back twice: with an end time to hide the row from the recount, then
        // without one to make it unfinished again.
        TranscriptHistoryEntry untouched = *ok(manager().history_db().get_history(at_restore.id));
        untouched.finished_at = LocalDateTime::now();
        ok(manager().history_db().update_history(untouched));
        const std::vector<TranscriptHistoryEntry> recounted =
            ok(manager().recount_interrupted_sessions());
        // The row with an end time is passed over, so the result names the other session alone.
        ASSERT_EQ(recounted.size(), 1u);
        EXPECT_EQ(recounted[0].session_id, at_start.id);
        untouched.finished_at = std::nullopt;
        ok(manager().history_db().update_history(untouched));
    }
    expect_recounted(at_start);

    // Reopened and closed, however long ago it started: its length stays its audio's, and it
    // stays unfinished.
    for (const InterruptedRecording* recording : {&at_start, &at_restore}) {
        SCOPED_TRACE(recording->id);
        ok(manager().restore_session(recording->id));
        // The flag is what sets this session apart from one that is being recorded, for which
        // finishing would set an end time.
        EXPECT_TRUE(manager().get_session(recording->id)->interrupted);
        const TranscriptSession closed = ok(manager().finish_session(recording->id));
        ASSERT_TRUE(closed.duration.has_value());
        // The tolerance of one second accepts the length in whole seconds as well as the exact
        // 20.4 s.
        EXPECT_LE(std::chrono::abs(*closed.duration - std::chrono::milliseconds(20'400)),
                  std::chrono::seconds(1));
        EXPECT_FALSE(closed.finished_at.has_value());
        // Closing saves the session again, and that must not replace the recounted figures in the
        // row.
        expect_recounted(*recording);
    }
}

}  // namespace
}  // namespace razuvod::engine
