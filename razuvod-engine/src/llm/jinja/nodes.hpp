#pragma once

// The node tree of a compiled template.

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace razuvod::engine::llm::jinja {

// A string literal, or a variable with dotted members ("now.local_ymd": name "now", members
// {"local_ymd"}).
struct Expression {
    enum class Kind { String, Variable };

    Kind kind = Kind::Variable;
    // The literal's text, or the variable's name.
    std::string value;
    std::vector<std::string> members;
    std::size_t line = 1;
};

struct Node;
using Body = std::vector<Node>;

struct TextNode {
    std::string text;
};

struct OutputNode {
    Expression expression;
};

struct IfNode {
    struct Branch {
        Expression condition;
        Body body;
    };
    // The if branch, then each elif branch.
    std::vector<Branch> branches;
    Body otherwise;
};

struct ForNode {
    std::string variable;
    Expression iterable;
    Body body;
};

struct Node {
    std::variant<TextNode, OutputNode, IfNode, ForNode> value;
};

}  // namespace razuvod::engine::llm::jinja
