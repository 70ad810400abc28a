#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"

namespace razuvod::json {
struct ReadOptions;
}  // namespace razuvod::json

namespace razuvod::rag::ingest {

// What the ingestion saw of one file. JSON, in snake case: {"size":12,"mtime_ms":1700000000000,
// "doc_ids":["a"]}; "doc_ids" may be absent (also at the end of the array form), meaning none.
struct Entry {
    // The file size in bytes.
    std::uint64_t size = 0;
    // The modification time in milliseconds.
    std::int64_t mtime_ms = 0;
    // The ids of the documents made from the file.
    std::vector<std::string> doc_ids{};

    bool operator==(const Entry&) const = default;
};

// What reading a manifest file found.
enum class ManifestFormat {
    Current,
    // A file of an older format, "{}" included: the corpus is due one full ingestion.
    Legacy,
    // No file, or one that could not be read.
    Missing,
};

struct LoadedManifest;

// "manifest.json" of a corpus folder: {"files":{"<path>":{…}}}, one entry per ingested file.
struct Manifest {
    std::map<std::string, Entry> files{};

    bool operator==(const Manifest&) const = default;

    // A path given twice in "files" keeps its later entry (json::read_text applies this).
    static const json::ReadOptions& read_options();

    // The manifest at `path`, empty unless the format is Current. Never fails: a file that is
    // not JSON, has no "files" object or an entry without "doc_ids" is Legacy; a Current file
    // whose entries cannot be read (an entry without "size") gives an empty Current manifest.
    static LoadedManifest load_with_format(const std::filesystem::path& path);

    // Replaces the file at `path` with this manifest as pretty JSON, creating its folder; a
    // failed write leaves the previous file whole.
    Result<void> save(const std::filesystem::path& path,
                      Location where = std::source_location::current()) const;
};

struct LoadedManifest {
    Manifest manifest;
    ManifestFormat format;
};

// The size and modification time (whole milliseconds since the epoch, 0 before it) of the file
// at `path`, a symbolic link followed; no document ids. Fails when the file's metadata cannot
// be read.
Result<Entry> fingerprint(const std::filesystem::path& path,
                          Location where = std::source_location::current());

// The present entries of source files by path, each with the ids of the documents loaded from it.
using CurrentEntries = std::map<std::string, Entry>;

// What an ingestion must do after comparing the manifest with the present files.
struct ManifestReconciliation {
    // Ids of stored documents that are out of date: removed files' first, then changed files'.
    std::vector<std::string> stale_doc_ids{};
    // Paths whose documents must all be ingested: new or changed files.
    std::set<std::string> to_ingest{};
    // Ids of documents of unchanged files that their entries lacked and now list; only a slice
    // gives them (a file whose documents came in more than one slice).
    std::set<std::string> added_doc_ids{};

    bool operator==(const ManifestReconciliation&) const = default;
};

// Brings `manifest` to the files of `current`, which are all the corpus's files: a recorded path
// missing from it was removed; a path whose size or time differs changed and takes the present
// entry; a new path is inserted.
ManifestReconciliation reconcile_manifest(Manifest& manifest, const CurrentEntries& current);

// As reconcile_manifest for `current`, a slice of the corpus's files: recorded paths missing
// from it are left alone, and an unchanged file's ids that its entry lacks are added to it.
ManifestReconciliation reconcile_manifest_slice(Manifest& manifest, const CurrentEntries& current);

void write_json(json::Writer& writer, const Entry& entry);
json::ReadResult<Entry> read_json(const json::Tree& value, json::As<Entry>);
void write_debug(std::string& out, const Entry& entry);

void write_json(json::Writer& writer, const Manifest& manifest);
json::ReadResult<Manifest> read_json(const json::Tree& value, json::As<Manifest>);
void write_debug(std::string& out, const Manifest& manifest);

}  // namespace razuvod::rag::ingest
