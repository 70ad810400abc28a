// Unpacking a model archive: which members come out, where, and with which modes.

#include "model/unpack_archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "zip_fixture.hpp"

namespace razuvod::app::model {
namespace {

namespace fs = std::filesystem;
using testing::write_zip;
using testing::ZipMember;

// Every file below `folder` by relative path, with its contents.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    // The map sorts by path, so the order in which the directory is walked does not matter.
    // Folders are left out, but a link that leads to a regular file counts as one, because
    // is_regular_file follows links. A link that was wrongly unpacked would therefore add an entry
    // and fail the comparison.
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            std::ifstream in(item.path(), std::ios::binary);
            files[fs::relative(item.path(), folder).string()] = {std::istreambuf_iterator<char>(in),
                                                                 std::istreambuf_iterator<char>()};
        }
    }
    return files;
}

// Reads the mode of the entry itself, since lstat does not follow a link. The mask 07777 keeps the
// setuid, setgid and sticky bits beside the nine access bits, so a setuid bit that survived would
// show up as 04755 instead of 0755.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class UnpackArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override { events::events().mount(app); }

    // The name inside the archive (src.mlmodelc) differs from the local one (enc.mlmodelc), so the
    // tests also show that the source folder's own name is replaced on the way out.
    models::HfHubFile archive_entry() const {
        models::HfHubFile entry;
        entry.local_name = "enc.mlmodelc";
        entry.unzip_source_path = "src.mlmodelc";
        entry.unzip = true;
        return entry;
    }

    // Members are initialised in the order of declaration: the three paths are built from dir, and
    // app takes sink, so both must come before their users.
    test_support::TempDir dir;
    fs::path models = dir.path() / "models";
    fs::path archive = dir.path() / "enc.zip";
    fs::path local_path = models / "enc.mlmodelc";
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    AppHandle app{std::make_shared<ManagedState>(), sink};
};

// Of the eleven members, four files are expected on disk. The others are the source folder's own
// entry, a symbolic link, a file of another folder, a name that merely shares the prefix, two
// names that climb with ".." and an absolute one.
TEST_F(UnpackArchiveTest, OnlyTheSourceFolderComesOutWithSafeModes) {
    fs::create_directories(models);
    write_zip(archive, {
                           {"src.mlmodelc/", {}, S_IFDIR | 0755},
                           {"src.mlmodelc/weights/weight.bin", "weights", S_IFREG | 0644},
                           {"src.mlmodelc/model.mil", "program", std::nullopt},
                           {"src.mlmodelc/setuid", "tool", S_IFREG | 04755},
                           {"src.mlmodelc/unreadable", "x", S_IFREG | 0000},
                           {"src.mlmodelc/link", "/etc/passwd", S_IFLNK | 0777},
                           {"other/outside.txt", "outside"},
                           {"src.mlmodelc.txt", "a name that only starts like the source"},
                           {"../escaped.txt", "escaped"},
                           {"src.mlmodelc/../../climbed.txt", "climbed"},
                           {"/absolute.txt", "absolute"},
                       });

    test_support::ok(unpack_archive(archive, archive_entry(), local_path, app));

    EXPECT_EQ(files_below(local_path), (std::map<std::string, std::string>{
                                           {"weights/weight.bin", "weights"},
                                           {"model.mil", "program"},
                                           {"setuid", "tool"},
                                           {"unreadable", "x"},
                                       }));
    // The modes are adjusted, not copied blindly: 04755 loses its setuid bit and becomes 0755,
    // 0000 gains read and write for the owner and becomes 0600, and 0644 stays as it is.
    EXPECT_EQ(permissions(local_path / "setuid"), 0755);
    EXPECT_EQ(permissions(local_path / "unreadable"), 0600);
    EXPECT_EQ(permissions(local_path / "weights/weight.bin"), 0644);
    // Taken from the models folder, "../escaped.txt" and "src.mlmodelc/../../climbed.txt" would
    // both land directly in dir, which is where these checks look.
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "climbed.txt"));
    EXPECT_FALSE(fs::exists(models / "enc.mlmodelc.unpacking"));
    EXPECT_TRUE(fs::exists(archive));  // the caller deletes it

    const auto emitted = sink->emitted();
    // Skipped members count as well: one opening event and eleven for the members make twelve,
    // although four files were written.
    ASSERT_EQ(emitted.size(), 12U);  // "解凍中..." and one per member
    EXPECT_EQ(
        emitted.front().payload_json,
        R"({"file":"enc.mlmodelc","progressStr":"解凍中...","progress":0,"isFinished":false})");
    // The last event has progress 1 but isFinished still false, so unpacking does not itself
    // announce that the model is finished.
    EXPECT_EQ(
        emitted.back().payload_json,
        R"({"file":"enc.mlmodelc","progressStr":"解凍中 11 / 11","progress":1,"isFinished":false})");
}

TEST_F(UnpackArchiveTest, BrokenMemberLeavesNothingUnderTheLocalName) {
    fs::create_directories(models);
    // A long run of one letter is easy to find again in the raw archive. The first member stays
    // intact, so the test also shows that a good file is not kept when another one fails.
    const std::string contents(4096, 'w');
    write_zip(archive, {{"src.mlmodelc/a.bin", "first"}, {"src.mlmodelc/b.bin", contents}});
    // Damage the stored bytes of the second member: its checksum no longer matches.
    std::string bytes;
    {
        // The inner scope closes the input stream before the same file is truncated and written
        // again.
        std::ifstream in(archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The search works because write_zip stores members uncompressed, so the contents appear in
    // the archive byte for byte.
    const std::size_t at = bytes.find(contents);
    ASSERT_NE(at, std::string::npos);
    // One byte is exchanged for another, so sizes and offsets in the archive stay valid and it can
    // still be opened.
    bytes[at + 100] = 'X';
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

    EXPECT_FALSE(unpack_archive(archive, archive_entry(), local_path, app).has_value());
    EXPECT_FALSE(fs::exists(local_path));
    EXPECT_FALSE(fs::exists(models / "enc.mlmodelc.unpacking"));
}

// Simulates an earlier run that stopped halfway. If the old folder were reused, stale.bin would
// turn up beside a.bin in the result.
TEST_F(UnpackArchiveTest, LeftoverTemporaryFolderIsReplaced) {
    fs::create_directories(models / "enc.mlmodelc.unpacking");
    std::ofstream(models / "enc.mlmodelc.unpacking" / "stale.bin") << "stale";
    write_zip(archive, {{"src.mlmodelc/a.bin", "fresh"}});

    test_support::ok(unpack_archive(archive, archive_entry(), local_path, app));
    EXPECT_EQ(files_below(local_path), (std::map<std::string, std::string>{{"a.bin", "fresh"}}));
}

TEST_F(UnpackArchiveTest, NotAnArchiveAndNoSourceAreErrors) {
    fs::create_directories(models);
    std::ofstream(archive) << "<html>not a zip</html>";
    EXPECT_FALSE(unpack_archive(archive, archive_entry(), local_path, app).has_value());

    // Replaces the text file with a valid archive, so that the missing source path is the only
    // thing left to cause an error.
    write_zip(archive, {{"src.mlmodelc/a.bin", "a"}});
    models::HfHubFile entry = archive_entry();
    entry.unzip_source_path.reset();
    const auto result = unpack_archive(archive, entry, local_path, app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error().to_string(),
              "Missing unzip source path for model file: enc.mlmodelc");
    EXPECT_FALSE(fs::exists(local_path));
}

// Names are split at "/", and empty and "." parts are dropped, so "./a//b/" gives a and b. A part
// that is exactly ".." rejects the whole name, even in "a/../b", which would stay inside the
// folder; "a..b" is an ordinary name.
TEST(MemberPathTest, AbsoluteAndClimbingNamesHaveNoPath) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(member_path("a/b/c.bin"), Parts({"a", "b", "c.bin"}));
    EXPECT_EQ(member_path("./a//b/"), Parts({"a", "b"}));
    EXPECT_EQ(member_path("a/../b"), std::nullopt);
    EXPECT_EQ(member_path(".."), std::nullopt);
    EXPECT_EQ(member_path("/etc/passwd"), std::nullopt);
    EXPECT_EQ(member_path("a..b/c"), Parts({"a..b", "c"}));
}

}  // namespace
}  // namespace razuvod::app::model
