// Our Jinja subset against Jinja 2 itself: the reference renderings come from python3-jinja2
// (tests/fixtures/render_jinja_reference.py) over the same case table and template files.

#include "llm/jinja/template.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "json/tree.hpp"
#include "llm/built_in_templates.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm::jinja {
namespace {

json::Tree read_json(const std::string& path) {
    std::ifstream in(path);
    return json::Tree::parse(in);
}

TEST(JinjaSubset, RendersTheCaseTableAsJinja2Does) {
    const json::Tree cases =
        read_json(RAZUVOD_SOURCE_DIR "/razuvod-engine/tests/llm/data/jinja_cases.json");
    const json::Tree expected = read_json(RAZUVOD_FIXTURES_DIR "/jinja_reference.json");
    // Equal sizes together with the lookup by name below mean that, as long as case names are
    // distinct, no case lacks a reference and no reference is left over. The order of the two
    // files does not matter.
    ASSERT_EQ(cases.size(), expected.size());
    for (const json::Tree& c : cases) {
        const std::string name = c.at("name").get<std::string>();
        // A case carries either its template text or the name of a built-in template, and the name
        // wins if both are present. The explicit std::string gives both branches the same type. An
        // unknown built-in name ends in value() throwing, not in a comparison.
        const std::string source =
            c.contains("template_file")
                ? std::string(
                      built_in_template_file(c.at("template_file").get<std::string>()).value())
                : c.at("template").get<std::string>();
        auto rendered = render_template(source, c.at("context"));
        // The case name is in each failure message because one loop runs the whole table.
        ASSERT_TRUE(rendered.has_value()) << name << ": " << rendered.error().to_string();
        EXPECT_EQ(*rendered, expected.at(name).get<std::string>()) << name;
    }
}

// Shared by the compile and the render tests. The message leaves out the prefix, which each test
// adds for its own stage.
struct FailureCase {
    std::string_view source;
    std::string_view message;
};

TEST(JinjaSubset, ConstructsOutsideTheSubsetFailToCompileNamingTheirLine) {
    const FailureCase cases[] = {
        {"first line\n{{ text | upper }}", "filter 'upper' is not supported (line 2)"},
        {"{% set x = 'a' %}", "statement 'set' is not supported (line 1)"},
        {"\n\n{% include 'other.txt' %}", "statement 'include' is not supported (line 3)"},
        {"{% extends 'base.txt' %}", "statement 'extends' is not supported (line 1)"},
        {"{% macro m() %}{% endmacro %}", "statement 'macro' is not supported (line 1)"},
        {"{% raw %}{{ x }}{% endraw %}", "statement 'raw' is not supported (line 1)"},
        {"{{ f() }}", "call is not supported (line 1)"},
        {"{{ items[0] }}", "subscript is not supported (line 1)"},
        {"{{ 1 }}", "number '1' is not supported (line 1)"},
        {"{% if a == b %}{% endif %}", "operator '=' is not supported (line 1)"},
        {"{% if not a %}{% endif %}", "operator 'not' is not supported (line 1)"},
        {"{% if a is defined %}{% endif %}", "test 'is' is not supported (line 1)"},
        {"{{ true }}", "constant 'true' is not supported (line 1)"},
        {"{{ a ~ b }}", "operator '~' is not supported (line 1)"},
        {"{% for a, b in pairs %}{% endfor %}", "tuple is not supported (line 1)"},
        {"{% for loop in items %}{% endfor %}",
         "the loop variable cannot be named 'loop' (line 1)"},
        {"{% for a in b %}{% else %}{% endfor %}",
         "'else' in a for loop is not supported (line 1)"},
        {"{{ '\\x41' }}", "string escape '\\x' is not supported (line 1)"},
        {"\n{% if a %}{% else %}\nopen", "missing 'endif' (line 2)"},
        {"{% for a in b %}\n", "missing 'endfor' (line 1)"},
        {"{% endfor %}", "unexpected 'endfor' (line 1)"},
        {"{{ }}", "expected an expression (line 1)"},
        {"{{ text }", "missing end of output tag (line 1)"},
        {"{# open", "missing end of comment tag (line 1)"},
    };
    for (const FailureCase& c : cases) {
        auto compiled = Template::compile(c.source);
        ASSERT_FALSE(compiled.has_value()) << c.source;
        // The outer error() gives the error stack and the inner one the error at its root, so the
        // text is compared without added context.
        EXPECT_EQ(compiled.error().error().to_string(),
                  "template syntax error: " + std::string(c.message))
            << c.source;
    }
}

// The counterpart for faults that only the values can show: each template compiles, and rendering
// it against the context fails.
TEST(JinjaSubset, RenderErrorsNameTheirLine) {
    // The map is empty, so m.absent gets as far as the attribute lookup and fails there. By
    // contrast m.items is refused for its name, since in Jinja 2 it would reach the method of the
    // dict, and a missing first name is reported as undefined before its member is looked at.
    const json::Tree context = {
        {"m", json::Tree::object()}, {"list", {"a"}}, {"ratio", 0.5}, {"text", "t"}};
    const FailureCase cases[] = {
        {"\n{{ missing.member }}", "'missing' is undefined (line 2)"},
        {"{{ m.absent.member }}", "'dict object' has no attribute 'absent' (line 1)"},
        {"{{ list }}", "printing a list is not supported (line 1)"},
        {"{{ m }}", "printing a map is not supported (line 1)"},
        {"{{ ratio }}", "printing a fractional number is not supported (line 1)"},
        {"{{ m.items }}", "the member 'items' is not supported (line 1)"},
        {"{{ text.upper }}", "a member of a text is not supported (line 1)"},
        {"{% for c in text %}{% endfor %}", "iterating over text is not supported (line 1)"},
        {"{% for c in list %}{{ loop.length }}{% endfor %}",
         "loop.length is not supported (line 1)"},
    };
    for (const FailureCase& c : cases) {
        auto compiled = Template::compile(c.source);
        // Stops here if a template is refused at compile time, which would mean the case belongs
        // in the table of the test above.
        ASSERT_TRUE(compiled.has_value()) << c.source;
        auto rendered = compiled->render(context);
        ASSERT_FALSE(rendered.has_value()) << c.source;
        EXPECT_EQ(rendered.error().error().to_string(),
                  "template render error: " + std::string(c.message))
            << c.source;
    }
}

}  // namespace
}  // namespace razuvod::engine::llm::jinja
