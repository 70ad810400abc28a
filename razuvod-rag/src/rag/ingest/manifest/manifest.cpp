/*
 * Keeps the record of which source files were ingested and works out what changed since. Reading
 * goes from text to a JSON tree, then a shape check, then the typed Manifest; saving uses the same
 * record forms in the other direction. The reconcile functions compare a manifest with present
 * entries, update it in place and return the work that follows. They change only the manifest in
 * memory, so the caller has to save it.
 */
#include "rag/ingest/manifest/manifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "json/reader.hpp"
#include "json/record_form.hpp"
#include "json/tree.hpp"
#include "rag/corpus/json_file.hpp"

namespace razuvod::rag::ingest {
namespace {

constexpr auto ENTRY_FORM = json::record_form<Entry>(
    {.name = "Entry", .field_keys = json::RenameRule::SnakeCase}, json::field("size", &Entry::size),
    json::field("mtime_ms", &Entry::mtime_ms),
    json::field("doc_ids", &Entry::doc_ids, {}, {.defaulted = true}));

constexpr auto MANIFEST_FORM =
    json::record_form<Manifest>({.name = "Manifest"}, json::field("files", &Manifest::files));

// Must be the key that MANIFEST_FORM gives to Manifest::files, since read_options hands it to the
// parser by name.
constexpr std::array<std::string_view, 1> MANIFEST_MAPS = {"files"};

// Whether the tree has the current form's shape: a "files" object whose entries all list their
// document ids.
bool has_current_shape(const json::Tree& root) {
    // This looks at the raw tree because ENTRY_FORM fills in an absent "doc_ids", after which an
    // old entry could not be told from one without documents. An empty "files" object passes,
    // while "{}" does not.
    if (!root.is_object()) {
        return false;
    }
    const auto files = root.find("files");
    if (files == root.end() || !files->is_object()) {
        return false;
    }
    return std::ranges::all_of(files->items(), [](const auto& member) {
        return member.value().is_object() && member.value().contains("doc_ids");
    });
}

// Updates `manifest` for every path of `current`; a slice also adds an unchanged file's ids that
// its entry lacks.
void reconcile_present(Manifest& manifest, const CurrentEntries& current, bool slice,
                       ManifestReconciliation& out) {
    for (const auto& [path, entry] : current) {
        const auto recorded = manifest.files.find(path);
        if (recorded == manifest.files.end()) {
            out.to_ingest.insert(path);
            manifest.files.emplace(path, entry);
            continue;
        }
        Entry& old = recorded->second;
        // Any difference counts, so a file put back with an earlier time is also changed.
        // Differing document ids alone do not make a file changed.
        if (old.size != entry.size || old.mtime_ms != entry.mtime_ms) {
            // The old ids must be copied out before the assignment below overwrites them.
            out.stale_doc_ids.insert(out.stale_doc_ids.end(), old.doc_ids.begin(),
                                     old.doc_ids.end());
            out.to_ingest.insert(path);
            old = entry;
            continue;
        }
        if (!slice) {
            continue;
        }
        for (const std::string& id : entry.doc_ids) {
            // The search covers ids added in this loop, so repeats are dropped: recorded "a" and
            // present "a", "b", "b" end as "a", "b", with "b" reported once.
            if (std::ranges::find(old.doc_ids, id) == old.doc_ids.end()) {
                old.doc_ids.push_back(id);
                out.added_doc_ids.insert(id);
            }
        }
    }
}

}  // namespace

LoadedManifest Manifest::load_with_format(const std::filesystem::path& path) {
    Result<std::optional<std::string>> text = corpus::read_text_if_exists(path);
    // A failed read and an absent file are treated alike.
    if (!text || !*text) {
        return {{}, ManifestFormat::Missing};
    }
    const json::ReadResult<json::Tree> tree = json::parse(**text, read_options());
    if (!tree || !has_current_shape(*tree)) {
        return {{}, ManifestFormat::Legacy};
    }
    json::ReadResult<Manifest> manifest = read_json(*tree, json::As<Manifest>{});
    if (!manifest) {
        return {{}, ManifestFormat::Current};
    }
    return {std::move(*manifest), ManifestFormat::Current};
}

Result<void> Manifest::save(const std::filesystem::path& path, Location where) const {
    // A bare file name has no parent, and creating an empty path would fail.
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return std::unexpected(to_error_stack(error, where));
        }
    }
    RZ_TRY_AT(where, corpus::write_json_file(path, *this, where));
    return {};
}

Result<Entry> fingerprint(const std::filesystem::path& path, Location where) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    // Seconds are widened before multiplying; 1700000000 s and 123456789 ns give 1700000000123,
    // the rest of the nanoseconds being cut off.
    const std::int64_t mtime_ms =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    return Entry{.size = static_cast<std::uint64_t>(info.st_size),
                 .mtime_ms = std::max<std::int64_t>(mtime_ms, 0)};
}

ManifestReconciliation reconcile_manifest(Manifest& manifest, const CurrentEntries& current) {
    ManifestReconciliation out;
    for (auto it = manifest.files.begin(); it != manifest.files.end();) {
        if (current.contains(it->first)) {
            ++it;
            continue;
        }
        // The ids are copied before erase destroys the entry; erase then returns the next valid
        // iterator, so the loop advances by itself only for kept paths.
        out.stale_doc_ids.insert(out.stale_doc_ids.end(), it->second.doc_ids.begin(),
                                 it->second.doc_ids.end());
        it = manifest.files.erase(it);
    }
    // Runs after the removals so that removed files' ids come first in the stale list.
    reconcile_present(manifest, current, false, out);
    return out;
}

ManifestReconciliation reconcile_manifest_slice(Manifest& manifest, const CurrentEntries& current) {
    ManifestReconciliation out;
    // No removal pass here: a path absent from a slice says nothing about whether its file still
    // exists.
    reconcile_present(manifest, current, true, out);
    return out;
}

const json::ReadOptions& Manifest::read_options() {
    static const json::ReadOptions options{.root_maps = MANIFEST_MAPS};
    return options;
}

void write_json(json::Writer& writer, const Entry& entry) {
    json::write_record<ENTRY_FORM>(writer, entry);
}

json::ReadResult<Entry> read_json(const json::Tree& value, json::As<Entry>) {
    return json::read_record<ENTRY_FORM>(value);
}

void write_debug(std::string& out, const Entry& entry) {
    json::write_record_debug<ENTRY_FORM>(out, entry);
}

void write_json(json::Writer& writer, const Manifest& manifest) {
    json::write_record<MANIFEST_FORM>(writer, manifest);
}

json::ReadResult<Manifest> read_json(const json::Tree& value, json::As<Manifest>) {
    return json::read_record<MANIFEST_FORM>(value);
}

void write_debug(std::string& out, const Manifest& manifest) {
    json::write_record_debug<MANIFEST_FORM>(out, manifest);
}

}  // namespace razuvod::rag::ingest
