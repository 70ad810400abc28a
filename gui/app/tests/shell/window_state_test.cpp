/*
 * Saves window states to a JSON file and loads them back, from files the saver wrote and from text
 * the tests write themselves. Loading reports no error: an entry that is not whole is dropped on
 * its own, while a file that cannot be used gives an empty map. Callers therefore find a missing
 * window and start it from its defaults.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json/tree.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::shell {
namespace {

namespace fs = std::filesystem;

class WindowStateFile : public ::testing::Test {
  protected:
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so a
    // load right after it sees the full text.
    void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

    test_support::TempDir dir_;
    // Built from dir_, which must stay declared before it.
    fs::path file_ = dir_.path() / std::string(WINDOW_STATE_FILE);
};

TEST_F(WindowStateFile, SavedStatesLoadBack) {
    const WindowStates states = {
        {"main", {.width = 1024, .height = 700, .x = -20, .y = 40, .maximized = true}},
        {"second",
         {.width = 300, .height = 200, .visible = false, .decorated = false, .fullscreen = true}},
    };
    ASSERT_TRUE(save_window_states(file_, states).has_value());
    EXPECT_EQ(load_window_states(file_), states);
    // Only the renamed file is left: no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// Each of the six kinds, changed alone, is written under its own key and read back without
// disturbing the others.
TEST_F(WindowStateFile, EveryKindIsKeptOnItsOwn) {
    struct Case {
        const char* key;
        void (*change)(WindowState&);
    };
    const Case cases[] = {
        {"width", [](WindowState& s) { s.width = 1280; }},
        {"height", [](WindowState& s) { s.height = 720; }},
        {"x", [](WindowState& s) { s.x = -1600; }},
        {"y", [](WindowState& s) { s.y = 900; }},
        {"maximized", [](WindowState& s) { s.maximized = true; }},
        {"visible", [](WindowState& s) { s.visible = false; }},
        {"decorated", [](WindowState& s) { s.decorated = false; }},
        {"fullscreen", [](WindowState& s) { s.fullscreen = true; }},
    };
    // The changed values must differ from these: with width 1280 against 800, a loader that
    // ignored the key would fail the comparison.
    const WindowState defaults{.width = 800, .height = 550};
    for (const auto& c : cases) {
        WindowState changed = defaults;
        c.change(changed);
        ASSERT_TRUE(save_window_states(file_, {{"main", changed}, {"other", defaults}}));
        const auto loaded = load_window_states(file_);
        EXPECT_EQ(loaded, (WindowStates{{"main", changed}, {"other", defaults}})) << c.key;

        // Without its key the entry is not whole, so the window starts from its defaults.
        std::ifstream input(file_);
        // Editing the parsed tree takes out exactly one key and leaves the rest as the saver wrote
        // it.
        auto tree = json::Tree::parse(input);
        ASSERT_TRUE(tree["main"].contains(c.key)) << c.key;
        tree["main"].erase(c.key);
        write(json::to_compact_text(tree));
        EXPECT_EQ(load_window_states(file_), (WindowStates{{"other", defaults}})) << c.key;
    }
}

TEST_F(WindowStateFile, UnreadableFileOrEntryGivesDefaults) {
    const std::string whole =
        R"({"width":10,"height":20,"x":1,"y":2,"maximized":false,"visible":true,)"
        R"("decorated":true,"fullscreen":false})";
    struct Case {
        const char* name;
        std::string text;
        std::size_t windows;
    };
    // In the last case the closing brace of a whole entry is cut off and a second width appended.
    // 4294967296 is 2^32, one more than 32 unsigned bits hold, and one window is left only if this
    // later width counts instead of the first, 10.
    const Case cases[] = {
        {"corrupt", R"({"main":{"width":10,)", 0},
        {"not an object", "[1,2]", 0},
        {"empty", "", 0},
        {"an entry missing a kind", R"({"main":{"width":10},"ok":)" + whole + "}", 1},
        {"a size out of range",
         R"({"main":)" + whole + R"(,"big":)" + whole.substr(0, whole.size() - 1) +
             R"(,"width":4294967296}})",
         1},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(load_window_states(file_).size(), c.windows) << c.name;
    }
    fs::remove(file_);
    EXPECT_TRUE(load_window_states(file_).empty()) << "missing";
    // The path exists again but holds no readable text, which must end like a missing file.
    fs::create_directory(file_);
    EXPECT_TRUE(load_window_states(file_).empty()) << "a folder in its place";
}

}  // namespace
}  // namespace razuvod::app::shell
