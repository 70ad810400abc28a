/*
 * Checks how the marker file that ties an output folder to a session is read, by calling the
 * verification directly without a manager. Each case puts one kind of marker into a fresh folder
 * and expects either acceptance or a refusal with a given text. The cases cover links, special
 * files and the size limit, where a careless read would block, never end or trust a file from
 * another folder.
 */
#include "services/transcript_manager/session_output_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "manager_fixture.hpp"

namespace razuvod::engine {
namespace {

using Kind = EngineError::Kind;

constexpr const char* SESSION_ID = "0123456789abcdef";

// An output folder "output" whose marker each case puts in place, and a folder "elsewhere"
// holding a valid marker of the same session.
class SessionMarker : public ::testing::Test {
  protected:
    SessionMarker() {
        // Both folders hang off the temporary folder member, which is already constructed when
        // this body runs.
        fs::create_directories(output());
        fs::create_directories(elsewhere());
        write_file(elsewhere() / SESSION_ID_MARKER_FILE_NAME, SESSION_ID);
    }

    fs::path output() const { return folder_.path() / "output"; }
    fs::path elsewhere() const { return folder_.path() / "elsewhere"; }

  private:
    test_support::TempDir folder_{"razuvod-marker"};
};

// The session id padded with white space (which the reading strips) to `size` bytes.
std::string padded_marker(std::size_t size) {
    std::string text = SESSION_ID;
    // The id has 16 characters, so a size of 4096 adds 4080 spaces.
    text.resize(size, ' ');
    return text;
}

TEST_F(SessionMarker, OnlyARegularFileOfAtMost4KiBIsReadAndNoLinkIsFollowed) {
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& output, const fs::path& elsewhere);
        std::optional<const char*> refusal;  // none: the folder is the session's
    };
    const Case cases[] = {
        {"a link to a valid marker elsewhere",
         [](const fs::path& output, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / SESSION_ID_MARKER_FILE_NAME,
                                output / SESSION_ID_MARKER_FILE_NAME);
         },
         "symbolic links"},
        // The open would wait for a writer that never comes.
        {"a FIFO",
         [](const fs::path& output, const fs::path&) {
             // The ASSERT leaves only this function. The loop goes on, and the verification then
             // fails the case as well.
             ASSERT_EQ(::mkfifo((output / SESSION_ID_MARKER_FILE_NAME).c_str(), 0600), 0);
         },
         "not a regular file"},
        // Reading through it would never end.
        {"a link to /dev/zero",
         [](const fs::path& output, const fs::path&) {
             fs::create_symlink("/dev/zero", output / SESSION_ID_MARKER_FILE_NAME);
         },
         "symbolic links"},
        {"a link to /dev/zero in a folder below",
         [](const fs::path& output, const fs::path&) {
             // The marker at the top is valid, so the refusal can only come from the one in the
             // nested folder.
             write_file(output / SESSION_ID_MARKER_FILE_NAME, SESSION_ID);
             fs::create_directories(output / "nested");
             fs::create_symlink("/dev/zero", output / "nested" / SESSION_ID_MARKER_FILE_NAME);
         },
         "symbolic links"},
        {"the id in a file one byte over 4 KiB",
         [](const fs::path& output, const fs::path&) {
             // With the next case this pins the limit from both sides: the same id is refused at
             // 4097 bytes and accepted at 4096.
             write_file(output / SESSION_ID_MARKER_FILE_NAME, padded_marker(4097));
         },
         "larger than 4 KiB"},
        {"the id in a file of exactly 4 KiB",
         [](const fs::path& output, const fs::path&) {
             write_file(output / SESSION_ID_MARKER_FILE_NAME, padded_marker(4096));
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty folder. Links are removed as links, so the valid marker
        // elsewhere survives for the following cases.
        fs::remove_all(output());
        fs::create_directories(output());
        c.arrange(output(), elsewhere());
        const Result<void> verified = verify_session_output_dir(output(), SESSION_ID);
        // No refusal text means the folder has to be accepted.
        if (!c.refusal) {
            EXPECT_TRUE(verified.has_value()) << verified.error().debug_string();
            continue;
        }
        EXPECT_TRUE(fails_with(verified, Kind::SessionOutputDirectoryUnverified, *c.refusal));
    }
}

}  // namespace
}  // namespace razuvod::engine
