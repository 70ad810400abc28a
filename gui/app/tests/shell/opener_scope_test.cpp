/*
 * Checks which targets check_open_target accepts and how it classifies them, using real files, an
 * executable script and symbolic links in a temporary folder. An accepted target comes back with
 * its kind and its original text; a refused one yields an error naming it.
 */
#include "shell/opener_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.hpp"

namespace razuvod::app::shell {
namespace {

namespace fs = std::filesystem;

TEST(OpenerScope, OpensWebAddressesAndPlainLocalDocumentsOnly) {
    test_support::TempDir dir;
    const auto folder = dir.path().string();
    std::ofstream(dir.path() / "notes.txt") << "x";
    std::ofstream(dir.path() / "tool.sh") << "#!/bin/sh\n";
    // Adds the execute bit to the existing permissions; without the add option they would be
    // replaced.
    fs::permissions(dir.path() / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
    std::ofstream(dir.path() / "app.desktop") << "[Desktop Entry]\n";
    // Both links have harmless .txt names but lead to refused files, so judging the link's own
    // name would let them through.
    fs::create_symlink(dir.path() / "app.desktop", dir.path() / "innocent.txt");
    fs::create_symlink(dir.path() / "tool.sh", dir.path() / "tool-link.txt");

    using Kind = OpenTarget::Kind;
    struct Case {
        std::string target;
        // Empty when the target must be refused.
        std::optional<Kind> opened;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c", Kind::Uri},
        {"http://localhost:8080/", Kind::Uri},
        {"C:\\Users\\a.txt", Kind::Uri},
        {folder, Kind::LocalPath},
        {folder + "/notes.txt", Kind::LocalPath},
        {folder + "/tool.sh", std::nullopt},
        {folder + "/tool-link.txt", std::nullopt},
        {folder + "/app.desktop", std::nullopt},
        {folder + "/innocent.txt", std::nullopt},
        {folder + "/missing.txt", std::nullopt},
        {"x-apple.systempreferences:com.apple.preference.security", std::nullopt},
        {"mailto:a@example.org", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://", std::nullopt},
        {"/", std::nullopt},
        {"relative/path.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        auto target = check_open_target(c.target);
        if (c.opened) {
            ASSERT_TRUE(target.has_value()) << c.target;
            // The text is returned exactly as given.
            EXPECT_EQ(*target, (OpenTarget{*c.opened, c.target}));
        } else {
            ASSERT_FALSE(target.has_value()) << c.target;
            // The message ends with a line break, which belongs to the expected text.
            EXPECT_EQ(target.error().to_string(), "not allowed to open " + c.target + "\n");
        }
    }
}

}  // namespace
}  // namespace razuvod::app::shell
