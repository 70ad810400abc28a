#include "rag/ingest/source/dir_with_exts_source.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "rag/ingest/source/load_candidate.hpp"
#include "runtime/ordered_parallel_map.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::rag::ingest {
namespace {

namespace fs = std::filesystem;

std::string ascii_lowered(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

std::set<std::string> wanted_exts(const std::vector<std::string>& exts) {
    std::set<std::string> wanted;
    for (const std::string& ext : exts) {
        const std::size_t start = ext.find_first_not_of('.');
        wanted.insert(ascii_lowered(start == std::string::npos ? "" : ext.substr(start)));
    }
    return wanted;
}

// The extension of the file name, lower case, when it has one in UTF-8: the text after the last
// dot of a name that has a dot past its first character.
std::optional<std::string> file_ext(const fs::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return std::nullopt;
    }
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!utf8::is_valid(ext)) {
        return std::nullopt;
    }
    return ascii_lowered(ext);
}

// The walk of one folder's entries, in byte order of their names.
class CandidateWalk {
  public:
    explicit CandidateWalk(const DirWithExtsSource& source)
        : source_(source), wanted_(wanted_exts(source.exts)) {
        std::error_code error;
        root_ = fs::canonical(source.root, error);
        if (error) {
            root_ = fs::absolute(source.root, error).lexically_normal();
        }
    }

    void walk(const fs::path& folder) {
        std::error_code error;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            entries.push_back(it->path());
        }
        std::ranges::sort(entries, {},
                          [](const fs::path& path) -> const std::string& { return path.native(); });
        for (const fs::path& entry : entries) {
            visit(entry);
        }
    }

    std::vector<DirCandidate> candidates;

  private:
    void visit(const fs::path& entry) {
        std::error_code error;
        const fs::file_status own = fs::symlink_status(entry, error);
        if (error) {
            return;
        }
        if (fs::is_directory(own)) {
            walk(entry);
            return;
        }
        // A link counts as the file it points to, but a link to a folder is not followed.
        if (!fs::is_regular_file(fs::status(entry, error)) || error) {
            return;
        }
        std::optional<std::string> ext = file_ext(entry);
        if (!ext || !wanted_.contains(*ext)) {
            return;
        }
        fs::path path = fs::canonical(entry, error);
        if (error) {
            path = entry;
        }
        // A link is followed only into the folder: anywhere else it could bring in any file
        // of the machine. It stays a candidate under its own path, to be reported.
        const bool leads_outside = fs::is_symlink(own) && !is_within(path, root_);
        if (leads_outside) {
            path = entry;
        }
        std::string path_text = utf8::repaired(path.native(), utf8::IllFormed::MaximalSubpart);
        if (source_.only_paths && !source_.only_paths->contains(path_text)) {
            return;
        }
        candidates.push_back(
            {std::move(path), std::move(*ext), std::move(path_text), leads_outside});
    }

    // Whether `path` lies under `folder`, both absolute and normal, compared by components.
    static bool is_within(const fs::path& path, const fs::path& folder) {
        auto inner = path.begin();
        for (auto part = folder.begin(); part != folder.end(); ++part, ++inner) {
            if (part->empty() && std::next(part) == folder.end()) {
                break;  // the trailing separator of a folder path
            }
            if (inner == path.end() || *inner != *part) {
                return false;
            }
        }
        return true;
    }

    const DirWithExtsSource& source_;
    std::set<std::string> wanted_;
    // The folder with its links resolved, which a link's target must lie under.
    fs::path root_;
};

}  // namespace

Result<std::vector<DirCandidate>> DirWithExtsSource::list_candidates() const {
    CandidateWalk walk(*this);
    walk.walk(root);
    return std::move(walk.candidates);
}

Result<LoadedDocuments> DirWithExtsSource::load_documents_for_candidates_with_report(
    const std::vector<DirCandidate>& candidates) const {
    const CandidateLoadOptions options{.source_id = source_id, .docx_tables = docx_tables};
    std::vector<CandidateLoadResult> results = rt::ordered_parallel_map(
        candidates,
        [&options](const DirCandidate& candidate) { return load_candidate(candidate, options); });
    LoadedDocuments loaded;
    loaded.report.total_files = candidates.size();
    for (CandidateLoadResult& result : results) {
        if (!result.documents.empty()) {
            ++loaded.report.indexed_files;
            std::ranges::move(result.documents, std::back_inserter(loaded.documents));
        }
        if (result.skipped) {
            loaded.report.skipped_files.push_back(std::move(*result.skipped));
        }
        if (result.failed) {
            loaded.report.failed_files.push_back(std::move(*result.failed));
        }
        if (result.detected_encoding) {
            loaded.report.detected_encodings.push_back(std::move(*result.detected_encoding));
        }
        std::ranges::move(result.unreadable_pages,
                          std::back_inserter(loaded.report.unreadable_pages));
    }
    return loaded;
}

Result<std::vector<Document>> DirWithExtsSource::load_documents_for_candidates(
    const std::vector<DirCandidate>& candidates) const {
    return std::move(RZ_TRY(load_documents_for_candidates_with_report(candidates)).documents);
}

Result<std::vector<Document>> DirWithExtsSource::load_documents() const {
    const std::vector<DirCandidate> candidates = RZ_TRY(list_candidates());
    return load_documents_for_candidates(candidates);
}

}  // namespace razuvod::rag::ingest
