#pragma once

// What the summary, proofreading and term-choice tasks share: their prompt texts come from
// named templates resolved for the current model, and every prompt is framed by pauses.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "json/tree_fwd.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine::llm::tasks {

// Before every prompt and after its answer, so the GPU is free for other work in between.
inline constexpr std::chrono::milliseconds PROMPT_PAUSE{300};

// Waits PROMPT_PAUSE on `clock`.
void pause(const rt::Clock& clock);

// The text of template `name` for `model`: a template file, else the built-in text.
Result<std::string> read_template(std::string_view model, std::string_view name,
                                  Location where = std::source_location::current());

// Template `name` for `model`, compiled and rendered with `context`.
Result<std::string> render_named_template(std::string_view model, std::string_view name,
                                          const json::Tree& context,
                                          Location where = std::source_location::current());

// The start of the assistant's answer from template `name`, with its trailing line feeds and
// carriage returns removed. Never fails: an unreadable, empty or broken template, or one that
// renders to line breaks only, gives none.
std::optional<std::string> render_assistant_prefix(std::string_view model, std::string_view name,
                                                   const json::Tree& context);

// Characters (Unicode scalar values); an ill-formed sequence counts as one.
std::size_t character_count(std::string_view text);

}  // namespace razuvod::engine::llm::tasks
