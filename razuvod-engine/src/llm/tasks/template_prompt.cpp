/*
 * Reads a named template for a model, renders it with a JSON context, and counts characters for
 * the prompt tasks. read_template hands the built-in default to the resolver, and both rendering
 * functions start from its result. render_named_template passes errors on to its caller, while
 * render_assistant_prefix turns a failure into no value.
 */
#include "llm/tasks/template_prompt.hpp"

#include "llm/jinja/template.hpp"
#include "llm/template_resolver.hpp"
#include "runtime/select.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::tasks {

void pause(const rt::Clock& clock) {
    rt::sleep_for(clock, PROMPT_PAUSE);
}

Result<std::string> read_template(std::string_view model, std::string_view name, Location where) {
    // A name that has no built-in default resolves to the empty text when no other source supplies
    // it.
    const std::string fallback = built_in_default_template(name).value_or("");
    return resolve_template_or_default(model, name, fallback, where);
}

Result<std::string> render_named_template(std::string_view model, std::string_view name,
                                          const json::Tree& context, Location where) {
    const std::string source = RZ_TRY(read_template(model, name, where));
    return jinja::render_template(source, context, where);
}

std::optional<std::string> render_assistant_prefix(std::string_view model, std::string_view name,
                                                   const json::Tree& context) {
    const Result<std::string> source = read_template(model, name);
    if (!source || source->empty()) {
        return std::nullopt;
    }
    Result<std::string> rendered = jinja::render_template(*source, context);
    if (!rendered) {
        return std::nullopt;
    }
    std::string prefix = std::move(*rendered);
    // Stripping comes after rendering, so line breaks that came from context values go too.
    // "Answer:\r\n\n" becomes "Answer:", while trailing spaces stay.
    while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r')) {
        prefix.pop_back();
    }
    if (prefix.empty()) {
        return std::nullopt;
    }
    return prefix;
}

std::size_t character_count(std::string_view text) {
    return utf8::character_count(text, utf8::IllFormed::MaximalSubpart);
}

}  // namespace razuvod::engine::llm::tasks
