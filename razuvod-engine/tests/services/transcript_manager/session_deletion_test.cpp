/*
 * Exercises the deletion of a past session: its output directory, its internal folder and its
 * history row. A deletion writes an intent to the history database, renames the output directory
 * to a staging name beside it, removes the staged folder, then the internal folder, and finally
 * the row and the intent. The phase stored in the intent tells a later call where to go on, so the
 * tests stop the work at different points, by hand or through a fault hook, and call again. The
 * other tests change markers, paths or rows to show what is refused, and that a refusal before the
 * start leaves files and history alone.
 */
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "services/transcript_manager/session_output_dir.hpp"
#include "services/transcript_manager/transcript_manager.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

using Kind = EngineError::Kind;
using Phase = SessionDeletionPhase;

// A past session as a recording leaves it: an output directory with its marker and a
// recording, the internal folder with database, audio and a backup, and the history row.
struct PastSession {
    std::string id;
    fs::path output;
    // The name the output directory is given before its contents are removed. It exists only
    // between the rename and the removal.
    fs::path staged;
    fs::path internal;
};

class SessionDeletion : public ManagerFixture {
  protected:
    // Sessions recorded in one test need different folder names: the marker of the first would
    // make the second registration fail as a mismatch.
    PastSession record_session(const std::string& folder = "recording") {
        PastSession session;
        session.id = ok(manager().start_session("meeting"));
        session.output = output_dir(folder);
        // A sibling of the output directory, so the step is a rename within one parent. For the
        // folder "recording" and the id "abc" it is ".razuvod-deleting-abc" next to "recording".
        session.staged = session.output.parent_path() / (".razuvod-deleting-" + session.id);
        session.internal = internal_dir(session.id);
        // The database has to exist before the session is finished, because finishing takes the
        // backup that is checked below.
        ok(TranscriptInstance::create(database(session.id)));
        // Registering needs the session to be held, so it also comes before finishing. It writes
        // the marker the deletion later checks.
        ok(manager().register_session_output_dir(session.id, session.output));
        write_file(session.output / "recording.wav", "RIFF");
        fs::create_directories(session.output / "summary");
        write_file(session.output / "summary" / "summary.md", "# Summary");
        ok(manager().finish_session(session.id));
        EXPECT_FALSE(fs::is_empty(backups(session.id)));
        return session;
    }

    // Empty when no deletion of this session is pending.
    std::optional<SessionDeletionIntent> intent(const std::string& id) {
        return ok(manager().history_db().get_deletion_intent(id));
    }

    // Nothing of the session is left.
    void expect_gone(const PastSession& session) {
        EXPECT_FALSE(fs::exists(session.output));
        EXPECT_FALSE(fs::exists(session.staged));
        EXPECT_FALSE(fs::exists(session.internal));
        EXPECT_FALSE(intent(session.id).has_value());
        EXPECT_FALSE(ok(manager().is_session_registered_in_history(session.id)));
    }

    // The session is as recorded and no deletion has begun.
    void expect_untouched(const PastSession& session) {
        EXPECT_EQ(read_file(session.output / "recording.wav"), "RIFF");
        EXPECT_FALSE(fs::exists(session.staged));
        EXPECT_TRUE(fs::exists(database(session.id)));
        EXPECT_FALSE(intent(session.id).has_value());
        EXPECT_TRUE(ok(manager().is_session_registered_in_history(session.id)));
    }
};

TEST_F(SessionDeletion, DeletesFoldersAndHistoryOfAPastSession) {
    const PastSession session = record_session();
    // A link inside the folder goes; what it points to stays.
    const fs::path outside = root() / "outside";
    fs::create_directories(outside);
    write_file(outside / "keep.txt", "kept");
    fs::create_directory_symlink(outside, session.output / "link");

    ok(manager().delete_session_completely(session.id));
    expect_gone(session);
    EXPECT_EQ(read_file(outside / "keep.txt"), "kept");
    // Only the session's own folder goes, not the parent it shares with other sessions.
    EXPECT_TRUE(fs::is_directory(transcripts() / "sessions"));

    // Nothing left to delete, and no history row at all: both succeed.
    ok(manager().delete_session_completely(session.id));
    ok(manager().delete_session_completely("unknown"));
}

TEST_F(SessionDeletion, TheActiveSessionIsNotDeleted) {
    const std::string id = ok(manager().start_session(""));
    // Saving enters the session in the history, so the last check can show that the refusal left
    // the row in place.
    ok(manager().save_session(id));
    EXPECT_TRUE(fails_with(manager().delete_session_completely(id), Kind::InvalidParameter,
                           "An active session cannot be deleted."));
    EXPECT_TRUE(fs::exists(internal_dir(id)));
    EXPECT_TRUE(ok(manager().is_session_registered_in_history(id)));
}

// Each row: the work an earlier run finished by hand, and the phase its intent recorded.
TEST_F(SessionDeletion, AnInterruptedDeletionResumesFromItsPhase) {
    struct Case {
        const char* name;
        // What the intent says, while the three flags say what has really happened on disk. The
        // two differ in the second case, where the run stopped after the rename but before the
        // phase was advanced: the output directory is gone although the phase is still Prepared.
        Phase phase;
        bool renamed;
        bool output_removed;
        bool files_removed;
    };
    const Case cases[] = {
        {"prepared", Phase::Prepared, false, false, false},
        {"stopped right after the rename", Phase::Prepared, true, false, false},
        {"staged", Phase::Staged, true, false, false},
        {"output deleted", Phase::OutputDeleted, true, true, false},
        {"files deleted", Phase::FilesDeleted, true, true, true},
    };
    // Gives each case an output directory of its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PastSession session = record_session("recording-" + std::to_string(n++));
        if (c.renamed) {
            fs::rename(session.output, session.staged);
        }
        // Removes the staged folder, so a case that sets this flag has to set the rename flag too.
        if (c.output_removed) {
            fs::remove_all(session.staged);
        }
        if (c.files_removed) {
            fs::remove_all(session.internal);
        }
        // Written straight to the history database, as the manager would offer no way to stop
        // between two phases here.
        ok(manager().history_db().insert_deletion_intent({
            .session_id = session.id,
            .output_path = session.output.string(),
            .staged_output_path = session.staged.string(),
            .internal_session_path = session.internal.string(),
            .phase = c.phase,
        }));
        // While an intent is pending, the history row cannot be deleted alone. The complete
        // deletion has to be resumed first.
        EXPECT_TRUE(fails_with(manager().delete_session_history(session.id),
                               Kind::SessionDeletionInProgress));

        ok(manager().delete_session_completely(session.id));
        expect_gone(session);
    }
}

TEST_F(SessionDeletion, AFailedRemovalKeepsTheIntentAtItsPhaseForTheNextCall) {
    const PastSession session = record_session();
    // The hook holds a reference to this path, so assigning it chooses which removal fails next.
    // While it is empty, no folder matches.
    fs::path refused;
    manager().set_removal_fault_hook([&](const fs::path& folder) -> Result<void> {
        if (folder == refused) {
            return std::unexpected(
                ErrorStack::create(EngineError::invalid_parameter("removal refused")));
        }
        return {};
    });

    // The first call gets past the rename and fails at removing the staged folder: the recording
    // is intact, but under the staging name.
    refused = session.staged;
    EXPECT_FALSE(manager().delete_session_completely(session.id));
    EXPECT_EQ(intent(session.id)->phase, Phase::Staged);
    EXPECT_FALSE(fs::exists(session.output));
    EXPECT_EQ(read_file(session.staged / "recording.wav"), "RIFF");

    // The second call resumes at Staged, removes the staged folder this time and stops at the
    // internal one. The phase has moved on by one, and the database is still there.
    refused = session.internal;
    EXPECT_FALSE(manager().delete_session_completely(session.id));
    EXPECT_EQ(intent(session.id)->phase, Phase::OutputDeleted);
    EXPECT_FALSE(fs::exists(session.staged));
    EXPECT_TRUE(fs::exists(database(session.id)));
    EXPECT_TRUE(
        fails_with(manager().delete_session_history(session.id), Kind::SessionDeletionInProgress));

    // With nothing refused, the third call has only the internal folder and the history left to
    // do.
    refused.clear();
    ok(manager().delete_session_completely(session.id));
    expect_gone(session);
}

// Each case spoils one proof that the folder belongs to the session. The check comes before the
// intent is written, so a refusal leaves no pending deletion behind, and the recording and the
// database stay where they were.
TEST_F(SessionDeletion, AFolderNotProvedTheSessionsIsRefusedBeforeAnyIntent) {
    struct Case {
        const char* name;
        void (*arrange)(const PastSession& session, const fs::path& root);
        Kind kind;
    };
    const Case cases[] = {
        {"no marker",
         [](const PastSession& s, const fs::path&) {
             fs::remove(s.output / SESSION_ID_MARKER_FILE_NAME);
         },
         Kind::SessionOutputDirectoryUnverified},
        {"marker of another session",
         [](const PastSession& s, const fs::path&) {
             write_file(s.output / SESSION_ID_MARKER_FILE_NAME, "another-session");
         },
         Kind::SessionOutputDirectoryMismatch},
        {"another session nested inside",
         [](const PastSession& s, const fs::path&) {
             fs::create_directories(s.output / "nested");
             write_file(s.output / "nested" / SESSION_ID_MARKER_FILE_NAME, "another-session");
         },
         Kind::SessionOutputDirectoryMismatch},
        {"staging path taken",
         [](const PastSession& s, const fs::path&) { write_file(s.staged, ""); },
         Kind::SessionOutputDirectoryUnverified},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PastSession session = record_session("recording-" + std::to_string(n++));
        c.arrange(session, root());
        EXPECT_TRUE(fails_with(manager().delete_session_completely(session.id), c.kind));
        EXPECT_EQ(read_file(session.output / "recording.wav"), "RIFF");
        EXPECT_TRUE(fs::exists(database(session.id)));
        EXPECT_FALSE(intent(session.id).has_value());
        // Present only in the last case. Removing a path that does not exist is no error.
        fs::remove(session.staged);
        // Without an intent, the history row can still be deleted on its own, so a refused session
        // is not stuck in the history.
        ok(manager().delete_session_history(session.id));
    }
}

TEST_F(SessionDeletion, AnOutputDirectoryReachedThroughASymbolicLinkIsRefused) {
    const PastSession session = record_session();
    const fs::path link = root() / "output" / "link";
    // The link leads to the session's real directory with a valid marker, so only the link itself
    // can be the reason for the refusal.
    fs::create_directory_symlink(session.output, link);
    // The whole row is copied, changed in one field and written back, which leaves the other
    // columns as recorded.
    TranscriptHistoryEntry row = *ok(manager().history_db().get_history(session.id));
    row.session_output_dir = link.string();
    ok(manager().history_db().update_history(row));

    EXPECT_TRUE(fails_with(manager().delete_session_completely(session.id),
                           Kind::SessionOutputDirectoryUnverified));
    expect_untouched(session);
}

TEST_F(SessionDeletion, ADatabaseOutsideTheSessionsFolderIsRefused) {
    const PastSession session = record_session();
    const PastSession other = record_session("other");
    TranscriptHistoryEntry row = *ok(manager().history_db().get_history(session.id));
    // The row of the first session now names the database of the second. Deleting by that path
    // would remove the wrong session's folder.
    row.data_file_path = database(other.id).string();
    ok(manager().history_db().update_history(row));
    EXPECT_TRUE(fails_with(manager().delete_session_completely(session.id),
                           Kind::SessionOutputDirectoryMismatch));
    expect_untouched(session);
    expect_untouched(other);

    // Without the session's own folder the canonicalisation fails first.
    fs::remove_all(session.internal);
    // Only the failure is checked, not its kind. What matters is that no intent was written and
    // that the other session, still named by the row, is intact.
    const Result<void> missing = manager().delete_session_completely(session.id);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(intent(session.id).has_value());
    expect_untouched(other);
}

TEST_F(SessionDeletion, ARowWithoutDatabaseLosesOnlyItsOutputDirectory) {
    const PastSession session = record_session();
    TranscriptHistoryEntry row = *ok(manager().history_db().get_history(session.id));
    // Without a database path the row does not say which internal folder belongs to it, so that
    // folder is left alone while the output directory and the row go.
    row.data_file_path.reset();
    ok(manager().history_db().update_history(row));

    ok(manager().delete_session_completely(session.id));
    EXPECT_FALSE(fs::exists(session.output));
    EXPECT_FALSE(ok(manager().is_session_registered_in_history(session.id)));
    EXPECT_TRUE(fs::exists(database(session.id)));
}

TEST_F(SessionDeletion, TheStagedFolderIsCheckedAgainBeforeItIsRemoved) {
    const PastSession session = record_session();
    // Rebuilds by hand the state after the rename, then swaps the marker, as if the folder had
    // changed between two runs.
    fs::rename(session.output, session.staged);
    write_file(session.staged / SESSION_ID_MARKER_FILE_NAME, "another-session");
    ok(manager().history_db().insert_deletion_intent({
        .session_id = session.id,
        .output_path = session.output.string(),
        .staged_output_path = session.staged.string(),
        .internal_session_path = session.internal.string(),
        .phase = Phase::Staged,
    }));

    EXPECT_TRUE(fails_with(manager().delete_session_completely(session.id),
                           Kind::SessionOutputDirectoryMismatch));
    EXPECT_EQ(read_file(session.staged / "recording.wav"), "RIFF");
    // The refusal neither advances nor drops the intent, so a later call starts again at the same
    // check.
    EXPECT_EQ(intent(session.id)->phase, Phase::Staged);
}

}  // namespace
}  // namespace razuvod::engine
