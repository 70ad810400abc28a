#pragma once

// The prompt template store: where the text of a template name comes from. In order: a file
// under a runtime root (model-specific first, then shared), the built-in model-specific text,
// the built-in default. Seeding writes the editable starting set once per data directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::engine::llm {

// The model name under which the built-in model-specific texts are filed.
inline constexpr std::string_view LIGHTWEIGHT_JA_MODEL = "LLMLightWeightJa";

// Replaces the process's runtime roots by `path` alone.
void set_runtime_template_root(std::filesystem::path path);
// A copy of the runtime roots, in order; empty until a root is set.
std::vector<std::filesystem::path> runtime_template_roots();

// Writes the starting template files under DIRECTORY/templates when that path does not exist
// (whatever it is when it does). Each file is written to a temporary file and renamed into
// place. The first failure ends the seeding and is returned; what was written stays, so the
// next start does not seed again.
Result<void> seed_templates_if_absent(const std::filesystem::path& directory,
                                      Location where = std::source_location::current());

// The built-in text filed at MODEL/NAME, or none.
std::optional<std::string> embedded_model_specific_template(std::string_view model,
                                                            std::string_view name);

// The built-in default of a template name; none for the names whose caller supplies it.
std::optional<std::string> built_in_default_template(std::string_view name);

// The text of template `name` for `model`. For each runtime root in order, the regular file
// ROOT/model_specific/MODEL/NAME, then ROOT/NAME, is read whole as UTF-8; a candidate that
// exists but is no regular file is skipped, one that cannot be read or is not UTF-8 fails the
// call. Without a file: the built-in model-specific text, then `default_text`.
Result<std::string> resolve_template_or_default(std::string_view model, std::string_view name,
                                                std::string_view default_text,
                                                Location where = std::source_location::current());

}  // namespace razuvod::engine::llm
