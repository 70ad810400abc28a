#include "shell/dialogs.hpp"

#include "json/tree.hpp"

namespace razuvod::app::shell {
namespace {

std::optional<std::string> optional_text(const json::Tree& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool flag(const json::Tree& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

MessageDialogRequest::Kind message_kind(const json::Tree& args) {
    const auto kind = optional_text(args, "kind");
    if (kind == "warning")
        return MessageDialogRequest::Kind::Warning;
    if (kind == "error")
        return MessageDialogRequest::Kind::Error;
    return MessageDialogRequest::Kind::Info;
}

// The page's "filters": entries with a text name and a list of text extensions; anything else
// in an entry is skipped, and an entry left with no extension is dropped.
std::vector<FileFilter> file_filters(const json::Tree& args) {
    std::vector<FileFilter> filters;
    auto list = args.find("filters");
    if (list == args.end() || !list->is_array())
        return filters;
    for (const auto& entry : *list) {
        if (!entry.is_object())
            continue;
        FileFilter filter{.name = optional_text(entry, "name").value_or("")};
        if (auto extensions = entry.find("extensions");
            extensions != entry.end() && extensions->is_array()) {
            for (const auto& extension : *extensions) {
                if (extension.is_string() && !extension.get<std::string>().empty())
                    filter.extensions.push_back(extension.get<std::string>());
            }
        }
        if (!filter.extensions.empty())
            filters.push_back(std::move(filter));
    }
    return filters;
}

// One path as a string, several as an array, none as null.
json::Tree chosen_paths(const std::vector<std::filesystem::path>& paths, bool multiple) {
    if (paths.empty())
        return nullptr;
    if (!multiple)
        return json::string_value(paths.front().string());
    json::Tree list = json::Tree::array();
    for (const auto& path : paths)
        list.push_back(json::string_value(path.string()));
    return list;
}

}  // namespace

bool ScriptedDialogProvider::show_message(const MessageDialogRequest& request) {
    messages.push_back(request);
    if (message_answers.empty())
        return false;
    bool answer = message_answers.front();
    message_answers.pop_front();
    return answer;
}

std::vector<std::filesystem::path> ScriptedDialogProvider::choose_files(
    const FileDialogRequest& request) {
    file_requests.push_back(request);
    if (file_answers.empty())
        return {};
    auto answer = std::move(file_answers.front());
    file_answers.pop_front();
    return answer;
}

std::optional<ScriptedDialogProvider> scripted_dialogs_from_json(std::string_view text) {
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
            provider.file_answers.push_back(std::move(paths));
        }
    }
    return provider;
}

std::optional<std::string> run_dialog_command(DialogProvider& provider, std::string_view command,
                                              const json::Tree& args) {
    if (command == "message" || command == "ask") {
        const bool confirmed = provider.show_message({
            .title = optional_text(args, "title").value_or(""),
            .message = optional_text(args, "message").value_or(""),
            .kind = message_kind(args),
            .asks = command == "ask",
            .ok_label = optional_text(args, "okLabel"),
            .cancel_label = optional_text(args, "cancelLabel"),
        });
        return confirmed ? "true" : "false";
    }
    if (command == "open" || command == "save") {
        const bool save = command == "save";
        FileDialogRequest request{
            .mode = save ? FileDialogRequest::Mode::Save : FileDialogRequest::Mode::Open,
            .title = optional_text(args, "title").value_or(""),
            .directory = !save && flag(args, "directory"),
            .multiple = !save && flag(args, "multiple"),
            .default_path = optional_text(args, "defaultPath"),
            .filters = file_filters(args),
        };
        const auto paths = provider.choose_files(request);
        return json::to_compact_text(chosen_paths(paths, request.multiple));
    }
    return std::nullopt;
}

}  // namespace razuvod::app::shell
