#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/corpus/layout_version.hpp"

namespace razuvod::rag::corpus {

// The hidden folder inside a source root that holds the root's corpus.
inline constexpr std::string_view CORPUS_FOLDER = ".razuvod_rag";
inline constexpr std::string_view LAYOUT_VERSION_FILE = "version.json";

// The versions a corpus built by this program carries; any other needs a rebuild.
inline constexpr CorpusLayoutVersion CURRENT_LAYOUT_VERSION{.schema_version = 4,
                                                            .ingest_version = 2};

// The corpus folder of `root`.
std::filesystem::path corpus_folder(const std::filesystem::path& root);

// Creates `folder` with all its missing parents.
Result<void> create_folders(const std::filesystem::path& folder,
                            Location where = std::source_location::current());

// Fails unless `folder` is absent or a real folder: a link (even to a folder), a file or anything
// else in its place is refused with an I/O error naming it, so a corpus from elsewhere cannot
// send its reads and writes out of its own folder.
Result<void> require_real_folder(const std::filesystem::path& folder,
                                 Location where = std::source_location::current());

// The versions "version.json" at `path` holds; none when the file does not exist or does not
// parse as the record. Any other read failure is returned.
Result<std::optional<CorpusLayoutVersion>> read_layout_version(
    const std::filesystem::path& path, Location where = std::source_location::current());

// Replaces "version.json" at `path` with the current versions, unless it holds them already.
Result<void> write_layout_version(const std::filesystem::path& path,
                                  Location where = std::source_location::current());

// Marks the corpus of `root` as built for the current versions, after a complete rebuild.
Result<void> mark_corpus_layout_current(const std::filesystem::path& root,
                                        Location where = std::source_location::current());

// Whether the corpus of `root` must be rebuilt for the current versions: false without a
// corpus folder (a new corpus needs no rebuild), true unless "version.json" holds the current
// versions. Fails when the corpus folder is not a real folder or "version.json" exists but
// cannot be read.
Result<bool> corpus_needs_reindex(const std::filesystem::path& root,
                                  Location where = std::source_location::current());

}  // namespace razuvod::rag::corpus
