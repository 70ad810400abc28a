/*
 * Checks how chat images are copied into the app's own image folder, refused, discarded and
 * cleaned up. The suite points XDG_DATA_HOME at a temporary folder before the storage code first
 * asks for its path, and each test then starts with the image folder removed. Source files are
 * made in a separate per-test folder, so a test can tell a copy from its original. Results are
 * judged by the returned records, the files left on disk and, in some tests, the captured log.
 */
#include "rag_chat/attachments/image/image_storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "log/testing/log_capture.hpp"
#include "rag_chat/attachments/image/image_commands.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat::attachments::image {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using ::testing::IsEmpty;

// 10,485,760 bytes. One image may have exactly this size, and the images of one list may reach
// twice this, 20,971,520 bytes, together.
constexpr std::uint64_t MIB_10 = 10 * 1024 * 1024;

// The value of a command that succeeded.
template <class T>
T answered(CommandResult<T> result) {
    // A non-fatal check, since GoogleTest's ASSERT macros need a function returning void. A failed
    // command therefore yields a default T, and a caller that indexes into the result has to check
    // its size first.
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : T{};
}

// With the error_code overload, a folder that does not exist gives an end iterator instead of an
// exception. The list is then empty, which lets callers count the files of a pending folder that
// was never created.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        found.push_back(entry.path());
    }
    return found;
}

class ImageStorage : public log::testing::LogCaptureTest {
  protected:
    // The data folder is resolved once per process: every test of the suite shares it.
    static void SetUpTestSuite() {
        // Static, so the folder lives until the process ends and not just until this function
        // returns; the path resolved from it is used by all later tests.
        static test_support::TempDir data{"razuvod-chat-images"};
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }

    void SetUp() override {
        LogCaptureTest::SetUp();
        // The path comes from the storage code itself. Removing the folder here gives each test a
        // clean start although the data folder is shared, and lets a test check that nothing
        // created it again.
        images_ = ok(image_storage_dir());
        fs::remove_all(images_);
    }

    // A file of `size` bytes (sparse) among the user's files.
    std::string user_file(std::string_view name, std::uint64_t size = 3) {
        // The stream creates an empty file and closes it at the end of its statement; resize_file
        // needs an existing file and then extends it without writing the bytes. An existing file
        // of the same name is overwritten.
        const fs::path path = user_.path() / name;
        std::ofstream(path) << "";
        fs::resize_file(path, size);
        return path.string();
    }

    // The name and MIME type claim PNG whatever the path is. A record for "image.webp" is still
    // refused, so those cases show that the format is decided by the extension of the stored path.
    static RagImageAttachment record(std::string path, std::string id = "img-1") {
        return {.id = std::move(id),
                .name = "名前.png",
                .mime_type = "image/png",
                .storage_path = std::move(path)};
    }

    // The refusal message of a failed store, or the empty text.
    static std::string refusal(const Result<std::vector<RagImageAttachment>>& stored) {
        // The empty text stands for "accepted" in the table of cases, so one comparison covers
        // both outcomes.
        if (stored) {
            return "";
        }
        // Only an error meant for the user counts as a refusal. Another failure, such as an I/O
        // error, gets a prefix that no expected text has, so it cannot pass for a broken rule.
        const auto* root = downcast<Error>(stored.error().error());
        if (root == nullptr || root->kind() != Error::Kind::DisplayToUser) {
            return "not a refusal: " + stored.error().to_string();
        }
        std::string text = stored.error().to_string();
        // Keeps the first line of the error text. Without a newline find returns npos, and substr
        // then gives the whole text.
        return text.substr(0, text.find('\n'));
    }

    fs::path pending() const { return images_ / PENDING_FOLDER; }

    fs::path images_;
    test_support::TempDir user_{"razuvod-user-images"};
};

TEST_F(ImageStorage, AnEmptyListTouchesNothing) {
    EXPECT_THAT(ok(store_image_attachments(PENDING_FOLDER, {})), IsEmpty());
    EXPECT_FALSE(fs::exists(images_));
}

TEST_F(ImageStorage, RefusesWhatBreaksARule) {
    const std::string png = user_file("a.png");
    const std::string big = user_file("big.png", MIB_10);
    const std::string folder = (user_.path() / "folder.png").string();
    fs::create_directory(folder);
    const std::string count = "Error: 画像は最大4枚まで添付できます。";
    const std::string bad_id = "Error: 画像添付IDが不正です。画像を添付し直してください。";
    const std::string format =
        "Error: 対応していない画像形式です。PNG / JPEG / GIF を使用してください: 名前.png";
    const std::string missing = "Error: 添付画像が見つかりません: 名前.png";
    // Rows sit on both sides of each limit: 126 + 2 = 128 id bytes pass and 129 do not; two 10 MiB
    // files plus an empty one pass, and one more byte does not. A file listed twice counts twice.
    // The first row breaks two rules, too many images and missing files, and expects the count
    // message, so the count is checked first. For ".png", std::filesystem sees a file name without
    // an extension.
    const struct {
        const char* what;
        std::vector<RagImageAttachment> records;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"five missing files",
         std::vector<RagImageAttachment>(5, record((user_.path() / "none.png").string())), count},
        {"exactly 10 MiB", {record(big)}, ""},
        {"one byte more",
         {record(user_file("bigger.png", MIB_10 + 1))},
         "Error: 画像ファイルは1枚あたり10MB以下にしてください: 名前.png"},
        {"twice 10 MiB", {record(big), record(big)}, ""},
        {"twice 10 MiB and an empty file",
         {record(big), record(big), record(user_file("e.gif", 0))},
         ""},
        {"twice 10 MiB and one byte",
         {record(big), record(big), record(user_file("b.gif", 1))},
         "Error: 添付画像の合計サイズは20MB以下にしてください。"},
        {"upper-case extension", {record(user_file("PHOTO.JPEG"))}, ""},
        {"webp", {record(user_file("image.webp"))}, format},
        {"no extension", {record(user_file("image"))}, format},
        {"empty extension", {record(user_file("image."))}, format},
        {"dot file", {record(user_file(".png"))}, format},
        {"a folder", {record(folder)}, missing},
        {"empty id", {record(png, "")}, bad_id},
        {"128-byte id", {record(png, std::string(126, 'a') + "_-")}, ""},
        {"129-byte id", {record(png, std::string(129, 'a'))}, bad_id},
        {"id with a dot", {record(png, "a.b")}, bad_id},
        {"id with a space", {record(png, "a b")}, bad_id},
        {"non-ASCII id", {record(png, "画像")}, bad_id},
    };
    for (const auto& c : cases) {
        // Clears the copies of the previous case, since the count below must cover this case
        // alone.
        fs::remove_all(images_);
        const auto stored = store_image_attachments(PENDING_FOLDER, c.records);
        EXPECT_EQ(refusal(stored), c.refusal) << c.what;
        // An accepted list leaves one copy per record, even for the same source twice; a refused
        // one leaves none, including copies of the valid records before the bad one.
        EXPECT_EQ(files_in(pending()).size(), stored ? c.records.size() : 0) << c.what;
    }
}

TEST_F(ImageStorage, PrepareCopiesUnderNewLowerCaseNamesInThePendingFolder) {
    const std::string photo = user_file("Photo.JPG");
    const auto first = answered(commands::bodies::rag_image_attachments_prepare({record(photo)}));
    const auto second = answered(commands::bodies::rag_image_attachments_prepare({record(photo)}));

    // Stops the test before first[0] is read if the command returned nothing.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, "img-1");
    EXPECT_EQ(first[0].name, "名前.png");
    EXPECT_EQ(first[0].mime_type, "image/png");
    const fs::path copy = first[0].storage_path;
    EXPECT_EQ(copy.parent_path(), pending());
    EXPECT_EQ(copy.extension(), ".jpg");
    // 36 characters is the length of a UUID in its hyphenated form: 32 digits and 4 hyphens.
    EXPECT_EQ(copy.stem().string().size(), 36u);
    EXPECT_EQ(fs::file_size(copy), 3u);
    EXPECT_NE(second[0].storage_path, first[0].storage_path);
}

TEST_F(ImageStorage, DiscardRemovesOnlyFilesInsideThePendingFolder) {
    const auto prepared = ok(store_image_attachments(PENDING_FOLDER, {record(user_file("a.png"))}));
    const std::string outside = user_file("outside.png");
    // The link lies in the pending folder but its target does not, so a check of the path's text
    // alone would take it for a pending file.
    const fs::path link = pending() / "link.png";
    fs::create_symlink(outside, link);
    const fs::path chat_file = images_ / "chat-1" / "kept.png";
    fs::create_directories(chat_file.parent_path());
    std::ofstream(chat_file) << "x";

    // One call carries one removable file and five records to pass over: a file outside, the link,
    // a chat's file, a missing file and the pending folder itself. The call must still succeed.
    answered(commands::bodies::rag_image_attachments_discard(
        {prepared[0], record(outside), record(link.string()), record(chat_file.string()),
         record((pending() / "gone.png").string()), record(pending().string())}));

    EXPECT_FALSE(fs::exists(prepared[0].storage_path));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(chat_file));
    EXPECT_TRUE(fs::is_directory(pending()));
    // Records that are passed over leave no trace in the log either.
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(ImageStorage, AChatFolderIsRemovedOnlyWhenEmpty) {
    const auto copies = ok(copy_image_attachments(
        chat_image_folder_name(7), {record(user_file("a.png")), record(user_file("b.png"))}));
    // One of the two copies is still there, so the folder must stay, and finding it filled is not
    // worth a log entry.
    ok(cleanup_chat_images({copies[0].storage_path}, 7));
    EXPECT_TRUE(fs::exists(images_ / "chat-7"));
    EXPECT_THAT(events(), IsEmpty());

    ok(cleanup_chat_images({copies[1].storage_path}, 7));
    EXPECT_FALSE(fs::exists(images_ / "chat-7"));
}

TEST_F(ImageStorage, ACopyThatFailsPartWayLeavesNoFile) {
    // The first two files have 65,536 bytes each, the third 196,608. The limit below is 131,072,
    // so two copies are complete when the third one fails.
    const std::uint64_t size = 64 * 1024;
    const std::vector<RagImageAttachment> records = {record(user_file("1.png", size)),
                                                     record(user_file("2.png", size)),
                                                     record(user_file("3.png", 3 * size))};
    fs::create_directories(pending());
    // In a child, so the file-size limit, which only the larger third file passes, ends with it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. When it is ignored, the write past the limit
        // fails with an error that the copy code can handle by cleaning up.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{.rlim_cur = 2 * size, .rlim_max = 2 * size};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child leaves through _exit, which runs no destructors or exit handlers; otherwise it
        // would delete the temporary folders the parent still uses. Exit code 0 means the store
        // failed, as wanted.
        const auto stored = store_image_attachments(PENDING_FOLDER, records);
        ::_exit(stored ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy did not fail";
    EXPECT_THAT(files_in(pending()), IsEmpty());
}

}  // namespace
}  // namespace razuvod::app::rag_chat::attachments::image
