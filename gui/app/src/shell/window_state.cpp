/*
 * Turns window states into one JSON object keyed by window label, and back. Loading checks the
 * text, then each entry, and drops what does not fit without reporting it; saving builds the whole
 * object in memory before the file is replaced. The key names are spelled out in both directions,
 * so a change to one has to be made in the other too.
 */
#include "shell/window_state.hpp"

#include <fstream>
#include <sstream>

#include "file/replacement_file.hpp"
#include "json/tree.hpp"

namespace razuvod::app::shell {
namespace {

std::optional<WindowState> read_window_state(const json::Tree& entry) {
    if (!entry.is_object())
        return std::nullopt;
    WindowState state;
    auto read_int = [&](const char* key, std::int32_t& value) {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_number_integer())
            return false;
        auto number = it->get<std::int64_t>();
        // Checked in 64 bits before narrowing: a width of 2147483648 is one above INT32_MAX, so
        // the entry is refused instead of wrapping to a negative number.
        if (number < INT32_MIN || number > INT32_MAX)
            return false;
        value = static_cast<std::int32_t>(number);
        return true;
    };
    auto read_bool = [&](const char* key, bool& value) {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_boolean())
            return false;
        value = it->get<bool>();
        return true;
    };
    // Every key is required: an entry lacking only "fullscreen" is dropped whole, and the
    // half-filled state never leaves the function.
    bool whole = read_int("width", state.width) && read_int("height", state.height) &&
                 read_int("x", state.x) && read_int("y", state.y) &&
                 read_bool("maximized", state.maximized) && read_bool("visible", state.visible) &&
                 read_bool("decorated", state.decorated) &&
                 read_bool("fullscreen", state.fullscreen);
    if (!whole)
        return std::nullopt;
    return state;
}

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input)
        return {};
    std::stringstream text;
    text << input.rdbuf();
    auto tree = json::Tree::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text comes back as a value that is no object, so this check
    // covers a parse failure as well.
    if (!tree.is_object())
        return {};

    WindowStates states;
    for (const auto& [label, entry] : tree.items()) {
        if (auto state = read_window_state(entry))
            states.emplace(label, *state);
    }
    return states;
}

Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states,
                                Location where) {
    // Starts as an object so that an empty map is written as {} and not as null.
    json::Tree tree = json::Tree::object();
    for (const auto& [label, state] : states) {
        tree[label] = {{"width", state.width},
                       {"height", state.height},
                       {"x", state.x},
                       {"y", state.y},
                       {"maximized", state.maximized},
                       {"visible", state.visible},
                       {"decorated", state.decorated},
                       {"fullscreen", state.fullscreen}};
    }
    return add_caller(replace_file_contents(file, json::to_compact_text(tree)), where);
}

}  // namespace razuvod::app::shell
