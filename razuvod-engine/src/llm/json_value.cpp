/*
 * Holds a JSON tree behind a shared pointer to const and writes it out through json::Writer.
 * Compact text, JSON output and debug output all go through the same recursive walk, so they agree
 * on the content.
 */
#include "llm/json_value.hpp"

#include "json/tree.hpp"

namespace razuvod::engine::llm {
namespace {

// Recurses into maps and lists, so each begin is matched by its end once the children are written,
// and each key comes directly before its value.
void write_tree(json::Writer& writer, const json::Tree& tree) {
    switch (tree.type()) {
        case json::Tree::value_t::object:
            writer.begin_object();
            for (const auto& [key, member] : tree.items()) {
                writer.key(key);
                write_tree(writer, member);
            }
            writer.end_object();
            return;
        case json::Tree::value_t::array:
            writer.begin_array();
            for (const json::Tree& element : tree) {
                write_tree(writer, element);
            }
            writer.end_array();
            return;
        case json::Tree::value_t::string:
            writer.string(tree.get_ref<const std::string&>());
            return;
        case json::Tree::value_t::boolean:
            writer.boolean(tree.get<bool>());
            return;
        case json::Tree::value_t::number_integer:
            writer.number(tree.get<std::int64_t>());
            return;
        // A separate case so that values above the int64_t maximum keep their magnitude.
        case json::Tree::value_t::number_unsigned:
            writer.number(tree.get<std::uint64_t>());
            return;
        case json::Tree::value_t::number_float:
            writer.number(tree.get<double>());
            return;
        default:
            writer.null();
            return;
    }
}

}  // namespace

// Points at a default tree, which is JSON null, so the other methods can dereference without a
// check.
JsonValue::JsonValue() : tree_(std::make_shared<const json::Tree>()) {}

JsonValue::JsonValue(json::Tree tree)
    : tree_(std::make_shared<const json::Tree>(std::move(tree))) {}

bool JsonValue::is_object() const noexcept {
    return tree_->is_object();
}

std::string JsonValue::compact_text() const {
    std::string text;
    json::Writer writer(text);
    write_tree(writer, *tree_);
    return text;
}

// Values sharing one tree compare equal at once; the deep comparison runs only for separate trees.
bool operator==(const JsonValue& a, const JsonValue& b) noexcept {
    return a.tree_ == b.tree_ || *a.tree_ == *b.tree_;
}

void write_json(json::Writer& writer, const JsonValue& value) {
    write_tree(writer, value.tree());
}

// Accepts a tree of any type and copies it, so the result does not depend on the document being
// read.
json::ReadResult<JsonValue> read_json(const json::Tree& value, json::As<JsonValue>) {
    return JsonValue(value);
}

void write_debug(std::string& out, const JsonValue& value) {
    out += value.compact_text();
}

}  // namespace razuvod::engine::llm
