/*
 * Joins the stages: lex cuts the source into pieces, parse builds the tree, and a Template keeps
 * it for rendering. Each stage's TemplateError is turned into an error stack at the caller's
 * location.
 */
#include "llm/jinja/template.hpp"

#include "error_stack/intake.hpp"
#include "json/tree.hpp"
#include "llm/jinja/lexer.hpp"
#include "llm/jinja/parser.hpp"
#include "llm/jinja/render.hpp"

namespace razuvod::engine::llm::jinja {

Result<Template> Template::compile(std::string_view source, Location where) {
    auto pieces = lex(source);
    if (!pieces) {
        return std::unexpected(to_error_stack(std::move(pieces).error(), where));
    }
    auto body = parse(std::move(*pieces));
    if (!body) {
        return std::unexpected(to_error_stack(std::move(body).error(), where));
    }
    return Template(std::move(*body));
}

// Leaves the tree unchanged, so one Template can render many contexts. The qualified name is
// needed because this method hides the free function.
Result<std::string> Template::render(const json::Tree& context, Location where) const {
    return to_error_stack(jinja::render(body_, context), where);
}

Result<std::string> render_template(std::string_view source, const json::Tree& context,
                                    Location where) {
    const Template compiled = RZ_TRY_AT(where, Template::compile(source, where));
    return compiled.render(context, where);
}

}  // namespace razuvod::engine::llm::jinja
