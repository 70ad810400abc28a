/*
 * Turns the page's message, ask, open and save calls into dialog requests and the user's answers
 * into JSON text. A call is checked for its command name first, then its arguments are read
 * through PluginArgs, and only then is the provider asked, so a rejected call returns before a
 * dialog appears. The scripted provider takes its answers from two queues, one for message boxes
 * and one for file choosers, and records each request it receives; its queues can be filled by
 * hand or from JSON text.
 */
#include "shell/dialogs.hpp"

#include <fmt/format.h>

#include "error_stack/result.hpp"
#include "json/tree.hpp"

namespace razuvod::app::shell {
namespace {

// An absent or null kind and an unknown text such as "question" both fall through to Info. Only a
// kind of the wrong type fails, through the read itself.
ArgsResult<MessageDialogRequest::Kind> message_kind(const PluginArgs& args) {
    const auto kind = RZ_TRY(args.optional_text("kind"));
    if (kind == "warning")
        return MessageDialogRequest::Kind::Warning;
    if (kind == "error")
        return MessageDialogRequest::Kind::Error;
    return MessageDialogRequest::Kind::Info;
}

// The page's "filters": entries with a text name and a list of text extensions; anything else
// in an entry is skipped, and an entry left with no extension is dropped.
std::vector<FileFilter> file_filters(const PluginArgs& args) {
    // Unlike the other members, filters have no failure path: a list of the wrong type gives no
    // filters instead of rejecting the call.
    std::vector<FileFilter> filters;
    const json::Tree* list = args.member("filters");
    if (list == nullptr || !list->is_array())
        return filters;
    for (const auto& entry : *list) {
        if (!entry.is_object())
            continue;
        // A missing or non-text name leaves the filter's name empty; the entry is still kept if it
        // has an extension.
        const auto name = entry.find("name");
        FileFilter filter{.name = name != entry.end() && name->is_string()
                                      ? name->get<std::string>()
                                      : std::string()};
        if (auto extensions = entry.find("extensions");
            extensions != entry.end() && extensions->is_array()) {
            for (const auto& extension : *extensions) {
                if (extension.is_string() && !extension.get<std::string>().empty())
                    filter.extensions.push_back(extension.get<std::string>());
            }
        }
        // For example, extensions ["wav", 3, ""] keep only "wav", while [3, ""] leaves nothing and
        // the entry is dropped.
        if (!filter.extensions.empty())
            filters.push_back(std::move(filter));
    }
    return filters;
}

// One path as a string, several as an array, none as null.
json::Tree chosen_paths(const std::vector<std::filesystem::path>& paths, bool multiple) {
    // This must come first, because front() below needs a path. It also makes a cancelled multiple
    // choice null rather than an empty array.
    if (paths.empty())
        return nullptr;
    if (!multiple)
        return json::string_value(paths.front().string());
    // With multiple set, a single chosen path is still an array of one, so the page gets the form
    // it asked for.
    json::Tree list = json::Tree::array();
    for (const auto& path : paths)
        list.push_back(json::string_value(path.string()));
    return list;
}

}  // namespace

bool ScriptedDialogProvider::show_message(const MessageDialogRequest& request) {
    messages.push_back(request);
    // With no answer left the box counts as not confirmed. The request has already been recorded
    // by then.
    if (message_answers.empty())
        return false;
    bool answer = message_answers.front();
    message_answers.pop_front();
    return answer;
}

std::vector<std::filesystem::path> ScriptedDialogProvider::choose_files(
    const FileDialogRequest& request) {
    file_requests.push_back(request);
    // Running out of answers looks the same as the user cancelling.
    if (file_answers.empty())
        return {};
    // The answer is moved out before pop_front destroys the element it came from.
    auto answer = std::move(file_answers.front());
    file_answers.pop_front();
    return answer;
}

std::optional<ScriptedDialogProvider> scripted_dialogs_from_json(std::string_view text) {
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // the check below covers it too.
    const auto tree = json::Tree::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!tree.is_object())
        return std::nullopt;
    ScriptedDialogProvider provider;
    if (auto messages = tree.find("messages"); messages != tree.end()) {
        if (!messages->is_array())
            return std::nullopt;
        for (const auto& answer : *messages) {
            if (!answer.is_boolean())
                return std::nullopt;
            provider.message_answers.push_back(answer.get<bool>());
        }
    }
    if (auto files = tree.find("files"); files != tree.end()) {
        if (!files->is_array())
            return std::nullopt;
        for (const auto& answer : *files) {
            if (!answer.is_array())
                return std::nullopt;
            std::vector<std::filesystem::path> paths;
            for (const auto& path : answer) {
                if (!path.is_string())
                    return std::nullopt;
                paths.emplace_back(path.get<std::string>());
            }
            // An empty inner list is queued as well: it stands for a cancelled chooser and uses up
            // one turn. For example, [["/a"], []] answers the first chooser with /a and the second
            // with nothing.
            provider.file_answers.push_back(std::move(paths));
        }
    }
    return provider;
}

ArgsResult<std::optional<std::string>> run_dialog_command(DialogProvider& provider,
                                                          std::string_view command,
                                                          const json::Tree& tree) {
    // The name is settled before any argument is read, so an unknown command gives none even when
    // its arguments are malformed.
    const bool message = command == "message" || command == "ask";
    if (!message && command != "open" && command != "save")
        return std::nullopt;
    // PluginArgs keeps only a view of this text, so it needs a named variable that lives as long
    // as args; a temporary would leave the view dangling.
    const std::string name = fmt::format("plugin:dialog|{}", command);
    const PluginArgs args = RZ_TRY(PluginArgs::of(name, tree));
    // Every member is read before the request is built, so a malformed call shows nothing.
    auto title = RZ_TRY(args.optional_text("title")).value_or("");
    if (message) {
        auto text = RZ_TRY(args.text("message"));
        const auto kind = RZ_TRY(message_kind(args));
        auto ok_label = RZ_TRY(args.optional_text("okLabel"));
        auto cancel_label = RZ_TRY(args.optional_text("cancelLabel"));
        const bool confirmed = provider.show_message({
            .title = std::move(title),
            .message = std::move(text),
            .kind = kind,
            .asks = command == "ask",
            .ok_label = std::move(ok_label),
            .cancel_label = std::move(cancel_label),
        });
        return confirmed ? "true" : "false";
    }
    // Both flags are read for a save as well, so a value of the wrong type rejects the call
    // although a save ignores them.
    const bool save = command == "save";
    const bool directory = RZ_TRY(args.optional_flag("directory")).value_or(false);
    const bool multiple = RZ_TRY(args.optional_flag("multiple")).value_or(false);
    auto default_path = RZ_TRY(args.optional_text("defaultPath"));
    // A save dialog chooses one file, whatever the page asked.
    FileDialogRequest request{
        .mode = save ? FileDialogRequest::Mode::Save : FileDialogRequest::Mode::Open,
        .title = std::move(title),
        .directory = !save && directory,
        .multiple = !save && multiple,
        .default_path = std::move(default_path),
        .filters = file_filters(args),
    };
    // The answer's form follows request.multiple, not the page's flag: a save sent with multiple
    // true still gets one string or null.
    const auto paths = provider.choose_files(request);
    return json::to_compact_text(chosen_paths(paths, request.multiple));
}

}  // namespace razuvod::app::shell
