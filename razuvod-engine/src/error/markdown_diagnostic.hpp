#pragma once

#include <cstdint>
#include <string>

namespace razuvod::engine {

// Why the Markdown parser rejected a text: the reason, the place in the document (line and
// column from 1; 0 when unknown) and the rule that failed (empty when none).
struct MarkdownDiagnostic {
    std::string reason{};
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string rule{};

    bool operator==(const MarkdownDiagnostic&) const = default;
};

// "{line}:{column}: {reason} ({rule})", the place and the rule only when known.
void write_text(std::string& out, const MarkdownDiagnostic& diagnostic);
// MarkdownDiagnostic { reason: "...", line: 3, column: 1, rule: "..." }
void write_debug(std::string& out, const MarkdownDiagnostic& diagnostic);

}  // namespace razuvod::engine
