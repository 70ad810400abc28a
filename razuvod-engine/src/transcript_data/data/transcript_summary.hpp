#pragma once

#include <cstdint>
#include <string>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"

namespace razuvod::engine {

// One summary of a session: a section summary of a span of session time, or the final one.
struct TranscriptSummaryV1 {
    std::int64_t id = 0;
    // When the summary was made, UNIX time in milliseconds.
    std::int64_t time = 0;
    // Markdown text.
    std::string summary{};
    // The summarised span in session time, seconds.
    double global_start = 0.0;
    double global_end = 0.0;
    bool is_final = false;

    bool operator==(const TranscriptSummaryV1&) const = default;

    // The summary with its Markdown reduced to plain text; a text the Markdown parser refuses
    // gives its MarkdownParsing error.
    Result<std::string> get_plain_text(Location where = std::source_location::current()) const;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    // The current time in the unit of `time`.
    static std::int64_t time_now();
};

// {"id","time","summary","globalStart","globalEnd","isFinal"}
void write_json(json::Writer& writer, const TranscriptSummaryV1& summary);

}  // namespace razuvod::engine
