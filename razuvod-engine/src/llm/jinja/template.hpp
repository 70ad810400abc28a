#pragma once

// Prompt templates in a subset of Jinja 2, rendered as Jinja 2 renders them with its default
// settings: {{ expression }} output, {% if %} / {% elif %} / {% else %} / {% endif %},
// {% for NAME in expression %} / {% endfor %} with loop.index, loop.first and loop.last,
// {# comments #} and "-" whitespace control. An expression is a variable with dotted members
// or a string literal. Any other construct fails to compile, naming it and its line. Templates
// cannot reach files.
//
//     auto prompt = jinja::Template::compile(text);   // a syntax error fails here
//     auto rendered = prompt->render(context);        // context: a JSON object

#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "json/tree_fwd.hpp"
#include "llm/jinja/nodes.hpp"

namespace razuvod::engine::llm::jinja {

class Template {
  public:
    static Result<Template> compile(std::string_view source,
                                    Location where = std::source_location::current());

    Result<std::string> render(const json::Tree& context,
                               Location where = std::source_location::current()) const;

  private:
    explicit Template(Body body) : body_(std::move(body)) {}

    Body body_;
};

// Compiles and renders in one step, as every prompt build does.
Result<std::string> render_template(std::string_view source, const json::Tree& context,
                                    Location where = std::source_location::current());

}  // namespace razuvod::engine::llm::jinja
