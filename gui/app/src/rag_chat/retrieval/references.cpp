/*
 * Builds the records stored with an answer from the chosen hits, in the order given. A file source
 * is rebuilt first, taking its name, source id and MIME type from the path, the chat's roots and
 * the hit; other sources pass through unchanged. The title is then derived from the finished
 * source and the locator, so it shows the rebuilt name. Text, snippet, ids and score are copied
 * from the hit.
 */
#include "rag_chat/retrieval/references.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "utf8/utf8.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace fs = std::filesystem;
namespace source = razuvod::rag::source;
namespace locator = razuvod::rag::locator;
using razuvod::rag::Hit;
using razuvod::rag::ReferenceSource;

struct MimeByExtension {
    std::string_view extension;
    std::string_view mime_type;
};

// Keys are lower case and without the dot, the form the lookup brings an extension into.
constexpr std::array<MimeByExtension, 8> MIME_TYPES{{
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"txt", "text/plain"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
}};
constexpr std::string_view DOCX_MIME_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

std::optional<std::string> mime_type_from_extension(const fs::path& path) {
    if (!path.has_extension()) {
        return std::nullopt;
    }
    // Drops the leading dot. A name ending in a dot, such as "notes.", leaves an empty text here
    // and finds no type.
    std::string extension = path.extension().string().substr(1);
    if (!utf8::is_valid(extension)) {
        return std::nullopt;
    }
    // Only ASCII letters are folded, so "PDF" matches "pdf" whatever the locale and multi-byte
    // characters keep their bytes.
    std::ranges::transform(extension, extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (extension == "docx") {
        return std::string(DOCX_MIME_TYPE);
    }
    const auto found = std::ranges::find(MIME_TYPES, extension, &MimeByExtension::extension);
    if (found == MIME_TYPES.end()) {
        return std::nullopt;
    }
    return std::string(found->mime_type);
}

// Whether `folder` holds `path` by whole components.
bool holds_path(const fs::path& folder, const fs::path& path) {
    auto inner = path.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++inner) {
        // A folder written as "/a/b/" ends in an empty component, which would match nothing in
        // "/a/b/c"; everything before it has matched already.
        if (part->empty() && std::next(part) == folder.end()) {
            return true;  // a trailing separator
        }
        // Comparing components keeps "/a/b" from holding "/a/bc". The paths are taken as written:
        // neither links nor ".." are resolved.
        if (inner == path.end() || *inner != *part) {
            return false;
        }
    }
    return true;
}

// Of the roots holding the path, the longest; of equal lengths the later.
const SourceRootInfo* best_root(const fs::path& path, std::span<const SourceRootInfo> roots) {
    const SourceRootInfo* best = nullptr;
    for (const SourceRootInfo& root : roots) {
        if (holds_path(root.root, path) &&
            (best == nullptr || root.root.native().size() >= best->root.native().size())) {
            best = &root;
        }
    }
    return best;
}

// Each field has its own order of fallbacks. The name comes from the path, then the root, then the
// old name; the source id from the root, then the file, then the hit; a MIME type already present
// wins over the extension.
source::File file_reference(const source::File& file, const Hit& hit,
                            std::span<const SourceRootInfo> roots) {
    const fs::path path(file.path);
    const SourceRootInfo* root = best_root(path, roots);
    source::File made;
    const std::string file_name = path.filename().string();
    // A path ending in a separator has an empty file name, and one that is not valid UTF-8 is
    // passed over in the same way.
    if (!file_name.empty() && utf8::is_valid(file_name)) {
        made.name = file_name;
    } else if (root != nullptr) {
        made.name = root->name;
    } else {
        made.name = file.name;
    }
    // The root found for the path outranks an id the file already carries, so the reference points
    // to a source of this chat.
    if (root != nullptr) {
        made.source_id = root->source_id;
    } else if (file.source_id) {
        made.source_id = file.source_id;
    } else {
        made.source_id = hit.source_id;
    }
    made.path = file.path;
    made.mime_type = file.mime_type ? file.mime_type : mime_type_from_extension(path);
    return made;
}

std::string base_title(const ReferenceSource& reference) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            // Decided at compile time: these two sources have a name, and any other alternative of
            // the variant must have a title or this does not compile.
            if constexpr (std::is_same_v<T, source::File> ||
                          std::is_same_v<T, source::ChatAttachment>) {
                return value.name;
            } else {
                return value.title;
            }
        },
        static_cast<const ReferenceSource::variant&>(reference));
}

// Indices are printed as stored: "report.pdf" with page index 3 becomes "report.pdf p.3". Text
// spans and page regions of a PDF read alike, and locators without a page or paragraph leave the
// title bare.
std::string title_with_place(std::string base, const razuvod::rag::ReferenceLocator& at) {
    if (const auto* page = std::get_if<locator::PdfPageTextSpan>(&at)) {
        return fmt::format("{} p.{}", base, page->page_index);
    }
    if (const auto* region = std::get_if<locator::PdfPageRegion>(&at)) {
        return fmt::format("{} p.{}", base, region->page_index);
    }
    if (const auto* paragraph = std::get_if<locator::DocxParagraphTextSpan>(&at)) {
        return fmt::format("{} para.{}", base, paragraph->para_index);
    }
    return base;
}

}  // namespace

db::RagReference reference_from_hit(std::uint64_t rank, const Hit& hit,
                                    std::span<const SourceRootInfo> roots) {
    ReferenceSource reference = hit.reference.source;
    if (const auto* file = std::get_if<source::File>(&hit.reference.source)) {
        reference = file_reference(*file, hit, roots);
    }
    db::RagReference made;
    // The title has to be made before `reference` is moved into the record below.
    made.title = title_with_place(base_title(reference), hit.reference.locator);
    made.id = fmt::format("ref_{}", rank);
    made.rank = rank;
    made.source = std::move(reference);
    made.locator = hit.reference.locator;
    made.excerpt = db::RagReferenceExcerpt{.text = hit.text, .snippet_html = hit.snippet_html};
    made.retrieval = db::RagReferenceRetrieval{
        .chunk_id = hit.chunk_id, .doc_id = hit.doc_id, .score = hit.score};
    return made;
}

std::vector<db::RagReference> build_references_from_hits(std::span<const Hit> hits,
                                                         std::span<const SourceRootInfo> roots,
                                                         std::size_t limit) {
    std::vector<db::RagReference> references;
    const std::size_t count = std::min(limit, hits.size());
    for (std::size_t index = 0; index < count; ++index) {
        // Ranks start at 1 while indices start at 0, so the first hit becomes "ref_1".
        references.push_back(reference_from_hit(index + 1, hits[index], roots));
    }
    return references;
}

}  // namespace razuvod::app::rag_chat::retrieval
