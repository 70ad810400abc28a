#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "window/playback_asset_scope.hpp"

namespace razuvod::app::shell {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A data folder with the chat images folder, a sibling that shares its name's beginning, a
// secret beside them and a link from inside the scope to the secret.
class AssetScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        images_ = chat_images_folder(data_.path());
        write_file(images_ / "a.png");
        write_file(images_ / "sub dir" / "b.png");
        write_file(data_.path() / "rag_chat" / "images2" / "c.png");
        write_file(data_.path() / "secret.txt");
        fs::create_symlink(data_.path() / "secret.txt", images_ / "out.png");
        fs::create_directory_symlink(data_.path() / "rag_chat" / "images2", images_ / "linked");
        scope_.allow(images_);
    }

    std::string root() const { return data_.path().string(); }

    test_support::TempDir data_;
    fs::path images_;
    AssetScope scope_;
};

TEST_F(AssetScopeTest, AnswersOnlyRegularFilesInsideAnAllowedFolder) {
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"/rag_chat/images/a.png", true},
        {"/rag_chat/images/sub%20dir/b.png", true},
        {"/rag_chat/images/./sub dir/../a.png", true},
        {"/rag_chat/images/../../secret.txt", false},
        {"/rag_chat/images/%2e%2e/%2E%2E/secret.txt", false},
        {"/rag_chat/images%2f..%2f..%2fsecret.txt", false},
        {"/rag_chat/images/out.png", false},       // a link leading out
        {"/rag_chat/images/linked/c.png", false},  // a folder link leading out
        {"/rag_chat/images2/c.png", false},        // a sibling sharing the name's beginning
        {"/rag_chat/images/missing.png", false},
        {"/rag_chat/images", false},  // a folder, not a file
        {"/rag_chat/images/a.png%00.txt", false},
        {"/rag_chat/images/a.png%2", false},
        {"/rag_chat/images/a.png%zz", false},
    };
    for (const auto& c : cases) {
        auto resolved = scope_.resolve(root() + c.path);
        EXPECT_EQ(resolved.has_value(), c.allowed) << c.path;
    }
    EXPECT_FALSE(scope_.resolve("rag_chat/images/a.png").has_value()) << "a relative path";
}

TEST_F(AssetScopeTest, FolderAddedAtRunTimeWidensTheScope) {
    auto sibling = root() + "/rag_chat/images2/c.png";
    ASSERT_FALSE(scope_.resolve(sibling).has_value());
    scope_.allow(data_.path() / "rag_chat" / "images2");
    EXPECT_EQ(scope_.resolve(sibling), fs::canonical(sibling));
}

// Recording starts and restores allow the same paths again and again: the scope keeps each
// path once, in the order first allowed, and still answers as before.
TEST_F(AssetScopeTest, AllowingAPathAgainKeepsOneEntry) {
    const fs::path sibling = data_.path() / "rag_chat" / "images2";
    const fs::path file = data_.path() / "secret.txt";
    struct Case {
        const char* name;
        std::vector<fs::path> allowed;  // after the fixture's images folder
        std::vector<fs::path> entries;  // the scope's entries afterwards
    };
    const Case cases[] = {
        {"the images folder again", {images_, images_}, {images_}},
        {"spelt with a doubled separator", {data_.path() / "rag_chat//images"}, {images_}},
        {"another folder, interleaved", {sibling, images_, sibling}, {images_, sibling}},
        {"a single file", {file, file}, {images_, file}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AssetScope scope;
        scope.allow(images_);
        for (const auto& path : c.allowed)
            scope.allow(path);
        EXPECT_EQ(scope.entries(), c.entries);
        EXPECT_EQ(scope.resolve(root() + "/rag_chat/images/a.png"),
                  fs::canonical(images_ / "a.png"));
    }
}

TEST_F(AssetScopeTest, APlaybackFileIsLoadableAloneWithoutItsFolder) {
    const fs::path folder = data_.path() / "session";
    write_file(folder / "Mic.wav");
    write_file(folder / "Mic.m4a");
    PlaybackAssetScope playback(std::shared_ptr<AssetScope>(std::shared_ptr<void>(), &scope_));
    ASSERT_TRUE(playback.allow_file(fs::canonical(folder / "Mic.wav")));
    EXPECT_EQ(scope_.resolve(root() + "/session/Mic.wav"), fs::canonical(folder / "Mic.wav"));
    EXPECT_FALSE(scope_.resolve(root() + "/session/Mic.m4a").has_value());
    EXPECT_FALSE(scope_.resolve(root() + "/session").has_value());
}

// A chat's folder source: only its documents are served, never its corpus folder's files, other
// files, or what a link inside it leads to outside.
TEST_F(AssetScopeTest, ADocumentEntryServesOnlyTheDocumentsBelowItsFolder) {
    const fs::path folder = data_.path() / "notes";
    for (const char* name : {"plan.md", "deep/Report.PDF", "a.txt", "b.docx", "run.sh", "md",
                             ".razuvod_rag/manifest.md", "deep/.razuvod_rag/x.txt"})
        write_file(folder / name);
    write_file(data_.path() / "outside.md");
    fs::create_symlink(data_.path() / "outside.md", folder / "link.md");
    fs::create_symlink(folder / "plan.md", folder / "alias.txt");
    scope_.allow_documents(folder);
    scope_.allow_documents(data_.path() / "notes");
    EXPECT_EQ(scope_.document_entries(), std::vector<fs::path>{folder});
    EXPECT_EQ(scope_.entries(), std::vector<fs::path>{images_});

    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"/notes/plan.md", true},
        {"/notes/deep/Report.PDF", true},
        {"/notes/a.txt", true},
        {"/notes/b.docx", true},
        {"/notes/alias.txt", true},  // a link to a document inside: its target is served
        {"/notes/run.sh", false},
        {"/notes/md", false},
        {"/notes/.razuvod_rag/manifest.md", false},
        {"/notes/deep/.razuvod_rag/x.txt", false},
        {"/notes/link.md", false},  // a link leading out
        {"/outside.md", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scope_.resolve(root() + c.path).has_value(), c.allowed) << c.path;
    }
}

TEST(PercentDecode, DecodesEscapesOfEitherCase) {
    EXPECT_EQ(percent_decode("/a%20b/%2e%2E/%C3%A9"), "/a b/../\xC3\xA9");
    EXPECT_EQ(percent_decode("%"), std::nullopt);
    EXPECT_EQ(percent_decode("%00"), std::nullopt);
}

}  // namespace
}  // namespace razuvod::app::shell
