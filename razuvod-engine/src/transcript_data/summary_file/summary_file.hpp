#pragma once

// Every saved summary is mirrored as two files, its Markdown text and its plain text, in the
// "summary" folder of the session's save folder B:
//
//     final summary    B/summary/summary.md                          B/summary/summary.txt
//     section summary  B/summary/markdown/summary_{a}min-{b}min.md
//     B/summary/text/summary_{a}min-{b}min.txt
//
// where a and b are the section's start and end in whole minutes of session time. Files are
// never removed here: a save either adds the next numbered variant (stem_1, stem_1_2, ...; see
// util/file/unique_file_path.hpp) or overwrites the newest one.

#include <filesystem>
#include <utility>

#include "error_stack/result.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::engine {

// The Markdown path and the plain-text path of the summary below `base`.
std::pair<std::filesystem::path, std::filesystem::path> summary_file_paths(
    const std::filesystem::path& base, const TranscriptSummaryV1& summary);

// The newest existing variant of `path`: the path itself when it has no extension or nothing
// is there, otherwise the last entry of its numbered chain that exists (at most 5000 steps).
std::filesystem::path latest_existing_variant(const std::filesystem::path& path);

// Writes the summary's Markdown text and plain text, both at once on the blocking pool, after
// creating their folders. With `overwrite_latest` each file replaces the newest existing
// variant of its path (or takes the base name when none exists); without it each takes the
// first free name of its chain, created exclusively so concurrent saves never share a file.
// The two paths are resolved independently. Returns the Markdown write's error, else the
// plain-text write's; a file already written stays.
Result<void> write_summary_files(const std::filesystem::path& base,
                                 const TranscriptSummaryV1& summary, bool overwrite_latest,
                                 Location where = std::source_location::current());

}  // namespace razuvod::engine
