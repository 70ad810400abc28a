/*
 * Writes JSON values as Gemma 4 text and holds the checks that keep this text unambiguous.
 * render_gemma_value picks the form by JSON type and recurses through render_gemma_items and
 * render_gemma_members, which take the renderer of their children as a parameter so that the
 * schema code can reuse them. Nothing is escaped: a string or key that would clash with the syntax
 * fails the whole rendering.
 */
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value.hpp"

#include <algorithm>

#include "json/tree.hpp"
#include "utf8/white_space.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::gemma4 {
namespace {

bool is_control_character(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Keys are written bare, so one of these inside a key could not be told from the syntax around it.
bool is_structure_character(char32_t c) {
    return c == U',' || c == U':' || c == U'[' || c == U']' || c == U'{' || c == U'}';
}

}  // namespace

bool holds_control_token_sequence(std::string_view text) {
    return text.find("<|") != std::string_view::npos || text.find("|>") != std::string_view::npos;
}

Result<std::string> render_gemma_string(std::string_view text) {
    // The delimiter itself holds "<|", so one check covers all three.
    if (holds_control_token_sequence(text)) {
        return fail(gemma_error("a string contains a reserved Gemma4 control-token sequence"));
    }
    std::string out(STRING_DELIMITER);
    out += text;
    out += STRING_DELIMITER;
    return out;
}

Result<std::string> render_gemma_value(const json::Tree& value) {
    if (value.is_string()) {
        return render_gemma_string(value.get_ref<const std::string&>());
    }
    if (value.is_object()) {
        return render_gemma_object(value);
    }
    if (value.is_array()) {
        return render_gemma_items(value, render_gemma_value);
    }
    // Numbers, booleans and null are left, and they keep their JSON spelling.
    return json::to_compact_text(value);
}

Result<std::string> render_gemma_object(const json::Tree& value) {
    if (!value.is_object()) {
        return fail(gemma_error("Gemma4 arguments must be an object"));
    }
    return render_gemma_members(value, render_gemma_value);
}

Result<std::string> render_gemma_items(const json::Tree& array, GemmaRenderer render) {
    std::string out = "[";
    for (const json::Tree& item : array) {
        if (out.size() > 1) {
            out += ',';
        }
        out += RZ_TRY(render(item));
    }
    return out + "]";
}

Result<std::string> render_gemma_members(const json::Tree& object, GemmaRenderer render) {
    // The tree keeps its members in ascending byte order of the keys.
    std::string out = "{";
    for (const auto& [key, member] : object.items()) {
        RZ_TRY(validate_gemma_key(key));
        // A length of 1 means that only the opening brace is there, so no comma is due yet.
        if (out.size() > 1) {
            out += ',';
        }
        out += key;
        out += ':';
        out += RZ_TRY(render(member));
    }
    return out + "}";
}

Result<void> validate_gemma_key(std::string_view key) {
    // The key is tested by code point because the controls U+0080 to U+009F take two bytes in
    // UTF-8, while single bytes in that range also occur inside ordinary letters: U+00C0 is C3 80.
    const std::u32string chars = utf8::decode(key, utf8::IllFormed::MaximalSubpart);
    if (key.empty() || utf8::trim_white_space(key).size() != key.size() ||
        holds_control_token_sequence(key) ||
        std::any_of(chars.begin(), chars.end(), [](char32_t c) {
            return is_control_character(c) || is_structure_character(c);
        })) {
        return fail(gemma_error("an object contains an invalid key"));
    }
    return {};
}

}  // namespace razuvod::engine::llm::gemma4
