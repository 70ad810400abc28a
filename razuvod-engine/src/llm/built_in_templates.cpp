/*
 * Finds a built-in template by exact path in a linear search and returns a view of its bytes, not
 * a copy, or nothing without a match.
 */
#include "llm/built_in_templates.hpp"

#include <algorithm>

namespace razuvod::engine::llm {

std::optional<std::string_view> built_in_template_file(std::string_view path) {
    const auto files = built_in_template_files();
    const auto found =
        std::find_if(files.begin(), files.end(),
                     [&](const BuiltInTemplateFile& file) { return file.path == path; });
    if (found == files.end()) {
        return std::nullopt;
    }
    return found->bytes;
}

}  // namespace razuvod::engine::llm
