#include "shell/dialogs.hpp"

#include <gtest/gtest.h>

#include "json/tree.hpp"

namespace razuvod::app::shell {
namespace {

using Tree = json::Tree;

TEST(DialogPlugin, MessagesCarryTheirKindLabelsAndAnswer) {
    ScriptedDialogProvider dialogs;
    dialogs.message_answers = {true, false};
    EXPECT_EQ(run_dialog_command(dialogs, "message",
                                 Tree{{"title", "T"}, {"message", "M"}, {"kind", "error"}}),
              "true");
    EXPECT_EQ(run_dialog_command(dialogs, "ask",
                                 Tree{{"message", "Sure?"},
                                      {"okLabel", "Yes"},
                                      {"cancelLabel", "No"},
                                      {"kind", "other"}}),
              "false");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0],
              (MessageDialogRequest{
                  .title = "T", .message = "M", .kind = MessageDialogRequest::Kind::Error}));
    EXPECT_EQ(dialogs.messages[1],
              (MessageDialogRequest{
                  .message = "Sure?", .asks = true, .ok_label = "Yes", .cancel_label = "No"}));
}

TEST(DialogPlugin, FileChoicesAnswerAPathPathsOrNull) {
    ScriptedDialogProvider dialogs;
    dialogs.file_answers = {{"/a/b.txt"}, {"/a/1", "/a/2"}, {}, {"/s/out.docx"}};
    EXPECT_EQ(run_dialog_command(dialogs, "open", Tree::object()), R"("/a/b.txt")");
    EXPECT_EQ(run_dialog_command(dialogs, "open", Tree{{"multiple", true}, {"directory", true}}),
              R"(["/a/1","/a/2"])");
    EXPECT_EQ(run_dialog_command(dialogs, "open", Tree{{"multiple", true}}), "null");
    // A save dialog chooses one file, whatever the page asked.
    EXPECT_EQ(
        run_dialog_command(dialogs, "save", Tree{{"defaultPath", "/s/x.docx"}, {"multiple", true}}),
        R"("/s/out.docx")");
    EXPECT_EQ(dialogs.file_requests[1], (FileDialogRequest{.directory = true, .multiple = true}));
    EXPECT_EQ(dialogs.file_requests[3], (FileDialogRequest{.mode = FileDialogRequest::Mode::Save,
                                                           .default_path = "/s/x.docx"}));
    EXPECT_EQ(run_dialog_command(dialogs, "confirm_all", Tree::object()), std::nullopt);
}

TEST(DialogPlugin, FileFiltersKeepTheirWellFormedEntries) {
    ScriptedDialogProvider dialogs;
    const auto filters = Tree::parse(R"([
        {"name": "Audio", "extensions": ["wav", "m4a"]},
        {"name": "Mixed", "extensions": ["txt", 3, "", null]},
        {"extensions": ["*"]},
        {"name": "None", "extensions": []},
        {"name": "Not a list", "extensions": "wav"},
        "wav"
    ])");
    run_dialog_command(dialogs, "open", Tree{{"filters", filters}});
    run_dialog_command(dialogs, "save", Tree{{"filters", Tree{{"name", "not a list"}}}});
    ASSERT_EQ(dialogs.file_requests.size(), 2u);
    EXPECT_EQ(dialogs.file_requests[0].filters, (std::vector<FileFilter>{
                                                    {"Audio", {"wav", "m4a"}},
                                                    {"Mixed", {"txt"}},
                                                    {"", {"*"}},
                                                }));
    EXPECT_TRUE(dialogs.file_requests[1].filters.empty());
}

TEST(ScriptedDialogs, AnswerInTheOrderTheFileGivesAndRefuseOtherForms) {
    auto dialogs = scripted_dialogs_from_json(
        R"({"messages": [true, false], "files": [["/tmp/a.wav", "/tmp/b.wav"], []]})");
    ASSERT_TRUE(dialogs.has_value());
    EXPECT_TRUE(dialogs->show_message({}));
    EXPECT_FALSE(dialogs->show_message({}));
    EXPECT_FALSE(dialogs->show_message({}));  // past the script: cancelled
    EXPECT_EQ(dialogs->choose_files({}),
              (std::vector<std::filesystem::path>{"/tmp/a.wav", "/tmp/b.wav"}));
    EXPECT_TRUE(dialogs->choose_files({}).empty());

    EXPECT_TRUE(scripted_dialogs_from_json("{}").has_value());
    for (const char* bad : {"", "[]", R"({"messages": [1]})", R"({"files": ["/tmp/a"]})",
                            R"({"files": [[1]]})", R"({"messages": true})"}) {
        EXPECT_FALSE(scripted_dialogs_from_json(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace razuvod::app::shell
