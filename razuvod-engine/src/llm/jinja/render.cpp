/*
 * Walks the node tree and appends text to one output string, looking variables up in a JSON
 * context. Expressions evaluate to a Value that either borrows a tree from the context, owns a
 * small one made on the spot, or stands for a loop or an undefined name. Each for loop pushes a
 * scope that lookups search from the innermost outwards, and pops it on success and failure alike.
 * The first error ends the walk, and the text gathered so far is dropped with the renderer.
 */
#include "llm/jinja/render.hpp"

#include <array>
#include <cstdint>
#include <variant>

#include "json/tree.hpp"

namespace razuvod::engine::llm::jinja {
namespace {

using Error = TemplateError;

std::unexpected<Error> render_error(std::string message, std::size_t line) {
    return std::unexpected(Error(Error::Kind::Render, std::move(message), line));
}

// The state of the innermost loop, as the variable "loop" shows it.
struct LoopState {
    std::size_t index = 0;  // 0-based
    std::size_t length = 0;
};

// An undefined value remembers how it came about, for the error when it is used further.
struct Undefined {
    std::string hint;
};

using Value = std::variant<Undefined, const json::Tree*, json::Tree, LoopState>;

// Methods of a Python dict: Jinja gives the method, not the member, for these names.
constexpr std::array<std::string_view, 11> DICT_METHODS{
    "clear", "copy",    "fromkeys",   "get",    "items", "keys",
    "pop",   "popitem", "setdefault", "update", "values"};

// Gives one view of borrowed and owned trees. The result is null for Undefined and LoopState, so
// callers rule those out first or test for null; a pointer to an owned tree lasts only as long as
// `value`.
const json::Tree* tree_of(const Value& value) {
    if (const auto* pointer = std::get_if<const json::Tree*>(&value)) {
        return *pointer;
    }
    return std::get_if<json::Tree>(&value);
}

// Words for error messages. Both integer types fall to the default, while a fractional number is
// named apart because it alone among numbers cannot be printed.
std::string_view kind_name(const json::Tree& tree) {
    switch (tree.type()) {
        case json::Tree::value_t::object:
            return "map";
        case json::Tree::value_t::array:
            return "list";
        case json::Tree::value_t::string:
            return "text";
        case json::Tree::value_t::boolean:
            return "boolean";
        case json::Tree::value_t::null:
            return "None";
        case json::Tree::value_t::number_float:
            return "fractional number";
        default:
            return "number";
    }
}

// One running for loop. `item` points into the list being iterated and is null between the push
// and the first round.
struct Scope {
    std::string variable;
    const json::Tree* item;
    LoopState loop;
};

// Serves one rendering: output and scopes build up in the object.
class Renderer {
  public:
    explicit Renderer(const json::Tree& context) : context_(context) {}

    std::expected<void, Error> render(const Body& body) {
        // The variant's type selects the render_node overload. Those for if and for call back into
        // this method with their inner bodies, so everything lands in the same output in template
        // order.
        for (const Node& node : body) {
            auto rendered =
                std::visit([this](const auto& n) { return render_node(n); }, node.value);
            if (!rendered) {
                return rendered;
            }
        }
        return {};
    }

    // Leaves the output moved from, so it is the last call on a renderer.
    std::string take_output() { return std::move(out_); }

  private:
    std::expected<void, Error> render_node(const TextNode& node) {
        out_ += node.text;
        return {};
    }

    std::expected<void, Error> render_node(const OutputNode& node) {
        auto value = evaluate(node.expression);
        if (!value) {
            return std::unexpected(std::move(value).error());
        }
        return print(*value, node.expression.line);
    }

    // Conditions are evaluated in order up to the first true one. An error in a later elif
    // therefore stays unnoticed while an earlier branch is taken. With no else, `otherwise` is
    // empty and renders nothing.
    std::expected<void, Error> render_node(const IfNode& node) {
        for (const IfNode::Branch& branch : node.branches) {
            auto value = evaluate(branch.condition);
            if (!value) {
                return std::unexpected(std::move(value).error());
            }
            if (is_true(*value)) {
                return render(branch.body);
            }
        }
        return render(node.otherwise);
    }

    std::expected<void, Error> render_node(const ForNode& node) {
        auto value = evaluate(node.iterable);
        if (!value) {
            return std::unexpected(std::move(value).error());
        }
        // Looping over an undefined value runs zero rounds. An undefined member counts as well,
        // but a member of an undefined value has already failed in evaluate.
        if (std::holds_alternative<Undefined>(*value)) {
            return {};
        }
        const json::Tree* list = tree_of(*value);
        // Only lists can be looped over. The null case is the loop variable itself, since
        // Undefined was handled above; a map or a text fails by its kind name.
        if (list == nullptr || !list->is_array()) {
            return render_error("iterating over " +
                                    std::string(list == nullptr ? "loop" : kind_name(*list)) +
                                    " is not supported",
                                node.iterable.line);
        }
        // The iterable was evaluated before this push, so in {% for a in a %} the second a means
        // the outer one. The length is fixed here for loop.last.
        scopes_.push_back(Scope{node.variable, nullptr, LoopState{0, list->size()}});
        for (std::size_t i = 0; i < list->size(); ++i) {
            // The body's own loops have popped their scopes again: back() is this loop's.
            scopes_.back().item = &(*list)[i];
            scopes_.back().loop.index = i;
            // The scope has to go on this path too, to keep pushes and pops paired.
            if (auto rendered = render(node.body); !rendered) {
                scopes_.pop_back();
                return rendered;
            }
        }
        scopes_.pop_back();
        return {};
    }

    // Inner loops shadow outer ones, and loop variables shadow the context. Trees are returned as
    // pointers into the context, without copying.
    Value lookup(const std::string& name) const {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            if (scope->variable == name) {
                return scope->item;
            }
            // The first scope visited is the innermost, so its state is what "loop" yields, as a
            // copy. Outside a loop the name is looked up in the context like any other.
            if (name == "loop") {
                return scope->loop;
            }
        }
        if (context_.is_object()) {
            if (const auto found = context_.find(name); found != context_.end()) {
                return &*found;
            }
        }
        return Undefined{"'" + name + "' is undefined"};
    }

    std::expected<Value, Error> member(const Value& value, const std::string& name,
                                       std::size_t line) const {
        // With the context {"a": {}}, {{ a.b }} prints nothing, but {{ a.b.c }} fails here with
        // the hint left by b: "'dict object' has no attribute 'b'".
        if (const auto* undefined = std::get_if<Undefined>(&value)) {
            return render_error(undefined->hint, line);
        }
        // For three items the last round has index 2: loop.index gives 3, and loop.last holds
        // because 2 + 1 equals the length. In a list of one, first and last are both true.
        if (const auto* loop = std::get_if<LoopState>(&value)) {
            if (name == "index") {
                return json::Tree(static_cast<std::uint64_t>(loop->index + 1));
            }
            if (name == "first") {
                return json::Tree(loop->index == 0);
            }
            if (name == "last") {
                return json::Tree(loop->index + 1 == loop->length);
            }
            return render_error("loop." + name + " is not supported", line);
        }
        // Undefined and LoopState have returned above, so tree_of cannot be null here.
        const json::Tree& tree = *tree_of(value);
        if (!tree.is_object()) {
            return render_error(
                "a member of a " + std::string(kind_name(tree)) + " is not supported", line);
        }
        // Comes before the key lookup, so a map that does contain a key such as "items" still
        // fails instead of giving its value.
        if (std::find(DICT_METHODS.begin(), DICT_METHODS.end(), name) != DICT_METHODS.end()) {
            return render_error("the member '" + name + "' is not supported", line);
        }
        if (const auto found = tree.find(name); found != tree.end()) {
            return &*found;
        }
        return Undefined{"'dict object' has no attribute '" + name + "'"};
    }

    // Resolves the name first, then applies the members left to right, each to the previous
    // result. Pointers stay good when `value` is replaced: owned trees here are literals and loop
    // results, which are not maps, so member pointers lead into the context.
    std::expected<Value, Error> evaluate(const Expression& expression) const {
        if (expression.kind == Expression::Kind::String) {
            return json::Tree(expression.value);
        }
        Value value = lookup(expression.value);
        for (const std::string& name : expression.members) {
            auto next = member(value, name, expression.line);
            if (!next) {
                return next;
            }
            value = std::move(*next);
        }
        return value;
    }

    // Follows Python's truth rules: zero, None, False, and empty texts, lists and maps are false.
    // The text "0" or "false" is true because it is not empty.
    static bool is_true(const Value& value) {
        if (std::holds_alternative<Undefined>(value)) {
            return false;
        }
        if (std::holds_alternative<LoopState>(value)) {
            return true;
        }
        const json::Tree& tree = *tree_of(value);
        switch (tree.type()) {
            case json::Tree::value_t::null:
                return false;
            case json::Tree::value_t::boolean:
                return tree.get<bool>();
            case json::Tree::value_t::string:
                return !tree.get_ref<const std::string&>().empty();
            case json::Tree::value_t::number_integer:
                return tree.get<std::int64_t>() != 0;
            case json::Tree::value_t::number_unsigned:
                return tree.get<std::uint64_t>() != 0;
            case json::Tree::value_t::number_float:
                return tree.get<double>() != 0.0;
            default:
                return !tree.empty();
        }
    }

    std::expected<void, Error> print(const Value& value, std::size_t line) {
        if (std::holds_alternative<Undefined>(value)) {
            return {};
        }
        const json::Tree* tree = tree_of(value);
        // Undefined has returned already, so null means the loop variable itself, as in {{ loop
        // }}.
        if (tree == nullptr) {
            return render_error("printing loop is not supported", line);
        }
        switch (tree->type()) {
            case json::Tree::value_t::string:
                out_ += tree->get_ref<const std::string&>();
                return {};
            case json::Tree::value_t::number_integer:
                out_ += std::to_string(tree->get<std::int64_t>());
                return {};
            // Kept apart from the signed case because large unsigned values, such as
            // 18446744073709551615, do not fit in int64_t.
            case json::Tree::value_t::number_unsigned:
                out_ += std::to_string(tree->get<std::uint64_t>());
                return {};
            case json::Tree::value_t::boolean:
                out_ += tree->get<bool>() ? "True" : "False";
                return {};
            case json::Tree::value_t::null:
                out_ += "None";
                return {};
            default:
                return render_error(
                    "printing a " + std::string(kind_name(*tree)) + " is not supported", line);
        }
    }

    const json::Tree& context_;
    // Innermost loop last; empty outside loops.
    std::vector<Scope> scopes_;
    std::string out_;
};

}  // namespace

std::expected<std::string, TemplateError> render(const Body& body, const json::Tree& context) {
    Renderer renderer(context);
    if (auto rendered = renderer.render(body); !rendered) {
        return std::unexpected(std::move(rendered).error());
    }
    return renderer.take_output();
}

}  // namespace razuvod::engine::llm::jinja
