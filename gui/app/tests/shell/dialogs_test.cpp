/*
 * Feeds JSON arguments to run_dialog_command and checks both the JSON text it answers and the
 * request that reached the dialog provider. ScriptedDialogProvider stands in for real dialogs: it
 * records each request and hands out prepared answers in order, so the answers must be set before
 * the commands run. An unknown command gives std::nullopt, while malformed arguments give an error
 * text and leave no request behind. The last test covers building such a provider from JSON.
 */
#include "shell/dialogs.hpp"

#include <gtest/gtest.h>

#include "json/tree.hpp"

namespace razuvod::app::shell {
namespace {

using Tree = json::Tree;

TEST(DialogPlugin, MessagesCarryTheirKindLabelsAndAnswer) {
    ScriptedDialogProvider dialogs;
    // Used up one per dialog: "message" takes true, "ask" takes false.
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
    // The kind "other" is not rejected; the request simply keeps its default kind, which is why
    // none is listed here.
    EXPECT_EQ(dialogs.messages[1],
              (MessageDialogRequest{
                  .message = "Sure?", .asks = true, .ok_label = "Yes", .cancel_label = "No"}));
}

TEST(DialogPlugin, FileChoicesAnswerAPathPathsOrNull) {
    ScriptedDialogProvider dialogs;
    // One list for each of the four dialogs below; the empty third one stands for a cancelled
    // choice.
    dialogs.file_answers = {{"/a/b.txt"}, {"/a/1", "/a/2"}, {}, {"/s/out.docx"}};
    EXPECT_EQ(run_dialog_command(dialogs, "open", Tree::object()), R"("/a/b.txt")");
    EXPECT_EQ(run_dialog_command(dialogs, "open", Tree{{"multiple", true}, {"directory", true}}),
              R"(["/a/1","/a/2"])");
    // Cancelling gives null even with `multiple` set, not an empty array.
    EXPECT_EQ(run_dialog_command(dialogs, "open", Tree{{"multiple", true}}), "null");
    // A save dialog chooses one file, whatever the page asked.
    EXPECT_EQ(
        run_dialog_command(dialogs, "save", Tree{{"defaultPath", "/s/x.docx"}, {"multiple", true}}),
        R"("/s/out.docx")");
    // Requests are indexed by call, so 1 is the second "open" and 3 is the "save", whose
    // `multiple` was dropped.
    EXPECT_EQ(dialogs.file_requests[1], (FileDialogRequest{.directory = true, .multiple = true}));
    EXPECT_EQ(dialogs.file_requests[3], (FileDialogRequest{.mode = FileDialogRequest::Mode::Save,
                                                           .default_path = "/s/x.docx"}));
    // An unknown command is no error: it yields an empty answer and needs no scripted one.
    EXPECT_EQ(run_dialog_command(dialogs, "confirm_all", Tree::object()), std::nullopt);
}

TEST(DialogPlugin, FileFiltersKeepTheirWellFormedEntries) {
    ScriptedDialogProvider dialogs;
    // Three of the six entries survive. "Mixed" loses 3, the empty string and null but keeps
    // "txt"; the nameless entry stays with an empty name; an empty list, a non-list and a bare
    // string are dropped.
    const auto filters = Tree::parse(R"([
        {"name": "Audio", "extensions": ["wav", "m4a"]},
        {"name": "Mixed", "extensions": ["txt", 3, "", null]},
        {"extensions": ["*"]},
        {"name": "None", "extensions": []},
        {"name": "Not a list", "extensions": "wav"},
        "wav"
    ])");
    run_dialog_command(dialogs, "open", Tree{{"filters", filters}});
    // An object in place of the filter list counts as no filters, and the dialog is still shown.
    run_dialog_command(dialogs, "save", Tree{{"filters", Tree{{"name", "not a list"}}}});
    ASSERT_EQ(dialogs.file_requests.size(), 2u);
    EXPECT_EQ(dialogs.file_requests[0].filters, (std::vector<FileFilter>{
                                                    {"Audio", {"wav", "m4a"}},
                                                    {"Mixed", {"txt"}},
                                                    {"", {"*"}},
                                                }));
    EXPECT_TRUE(dialogs.file_requests[1].filters.empty());
}

// A malformed call fails with the reason it is rejected with, and no dialog is shown; a null
// member counts as absent.
TEST(DialogPlugin, MalformedArgumentsShowNoDialog) {
    // Shared by all the cases, so the checks after the loop cover every failed call at once.
    ScriptedDialogProvider dialogs;
    // The failure is compared in full. It names the command alone when the arguments are not an
    // object, and also the offending key when one is missing or has the wrong type.
    const struct {
        const char* command;
        const char* args;
        const char* failure;
    } cases[] = {
        {"message", "[]",
         "invalid args for command `plugin:dialog|message`: invalid type: sequence, expected an "
         "object"},
        {"message", R"({"title": "t"})",
         "invalid args `message` for command `plugin:dialog|message`: command "
         "plugin:dialog|message missing required key message"},
        {"ask", R"({"message": "m", "cancelLabel": 1})",
         "invalid args `cancelLabel` for command `plugin:dialog|ask`: invalid type: integer `1`, "
         "expected a string"},
        {"open", R"({"title": "t", "multiple": "yes"})",
         "invalid args `multiple` for command `plugin:dialog|open`: invalid type: string "
         "\"yes\", expected a boolean"},
        {"save", R"({"defaultPath": ["/a"]})",
         "invalid args `defaultPath` for command `plugin:dialog|save`: invalid type: sequence, "
         "expected a string"},
    };
    for (const auto& c : cases) {
        const auto answer = run_dialog_command(dialogs, c.command, Tree::parse(c.args));
        // Must be an assertion, since error() may only be read when there is no value.
        ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args;
        EXPECT_EQ(answer.error(), c.failure);
    }
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(dialogs.file_requests.empty());

    EXPECT_EQ(
        run_dialog_command(dialogs, "open", Tree::parse(R"({"title": null, "multiple": null})")),
        "null");
    // Exactly one request with default fields: the nulls changed nothing, and the failed calls
    // above added none.
    EXPECT_EQ(dialogs.file_requests, std::vector<FileDialogRequest>{{}});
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
    // The script's second file answer is an empty list, which reads as a cancelled choice.
    EXPECT_TRUE(dialogs->choose_files({}).empty());

    // Both keys may be left out.
    EXPECT_TRUE(scripted_dialogs_from_json("{}").has_value());
    // Each text breaks the form at a different level: the whole document, a list, or an element
    // inside a list.
    for (const char* bad : {"", "[]", R"({"messages": [1]})", R"({"files": ["/tmp/a"]})",
                            R"({"files": [[1]]})", R"({"messages": true})"}) {
        EXPECT_FALSE(scripted_dialogs_from_json(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace razuvod::app::shell
