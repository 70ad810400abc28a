#include "json/tree.hpp"

#include <cmath>

#include "json/number_text.hpp"
#include "json/reader.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::json {

Tree string_value(std::string_view text) {
    return Tree(utf8::repaired(text, utf8::IllFormed::MaximalSubpart));
}

Tree number_value(float value) {
    if (!std::isfinite(value)) {
        return Tree(nullptr);
    }
    return Tree(widen_shortest(value));
}

Tree number_value(double value) {
    if (!std::isfinite(value)) {
        return Tree(nullptr);
    }
    return Tree(value);
}

std::string to_compact_text(const Tree& tree) {
    // The replace handler keeps dump() from throwing on ill-formed UTF-8 that reached the tree
    // by some other route than string_value().
    return tree.dump(-1, ' ', false, Tree::error_handler_t::replace);
}

Tree parse_written(std::string_view text) {
    auto tree = parse(text);
    return tree ? std::move(*tree) : Tree();
}

}  // namespace razuvod::json
