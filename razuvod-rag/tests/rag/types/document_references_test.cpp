/*
 * Checks how a document's JSON metadata becomes the reference pointer and the indexed item of a
 * text chunk. Most tests are tables: a row's metadata text goes through document() into a
 * Document, the function under test runs on it, and the result is compared with the row's
 * expectation, often a pointer built by file_at(). The rows fix an order of sources: a readable
 * "reference" wins, then "source_path" names the file, then the document id does. In these rows a
 * value of the wrong type or out of range acts as if absent, not as an error.
 */
#include "rag/types/document_references.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json_form.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"

namespace razuvod::rag {
namespace {

// The media type expected for "source_ext":"docx". The extension alone decides it: the other docx
// rows set only "source_type" and expect no media type.
constexpr std::string_view DOCX_MIME =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// The parse result is dereferenced unchecked, so the metadata passed in must be valid JSON, though
// it need not be an object. The body text is fixed because no expectation depends on it.
Document document(std::string id, std::string_view metadata) {
    return {std::move(id), "本文", DocumentMetadata(*json::parse(metadata))};
}

// Builds the expected pointer to a file. The media type comes in as a view and is copied into an
// owned string; nullopt stays nullopt, which is how a row says that no type may be derived.
ReferencePointer file_at(std::optional<std::int64_t> source_id, std::string name, std::string path,
                         std::optional<std::string_view> mime_type, ReferenceLocator locator) {
    return {source::File{source_id, std::move(name), std::move(path),
                         mime_type ? std::optional<std::string>(*mime_type) : std::nullopt},
            std::move(locator)};
}

// The file name is the last path component, so "/a/b.md" gives "b.md" and "a/b/" gives "b". The
// media type follows "source_ext" without regard to case ("PDF" gives application/pdf), never the
// path: "/a/b.md" alone yields none, as do ".md" and "tiff". The id 9223372036854775808 is one
// above the largest signed 64-bit value and is dropped, as are 2.0 and "7".
TEST(DocumentReferencesTest, MakesEachChunkReferenceFromTheDocumentMetadata) {
    // Must hold the same 3 and 9 that the loop below passes in. The page and paragraph rows repeat
    // these numbers inside their own locators.
    const locator::TextSpan span{3, 9};
    const struct {
        std::string_view id;
        std::string_view metadata;
        // For "source_type":"pdf" a missing, negative or fractional "page_index" falls back to
        // page 1. For "docx" there is no such default: without an integer "para_index" the locator
        // stays a plain TextSpan, while index 0 is accepted. "PDF" in capitals selects no page
        // locator, unlike in "source_ext".
        ReferencePointer expected;
    } cases[] = {
        // The document's own reference, whatever the span.
        {"d",
         R"({"reference":{"source":{"type":"external","uri":"u","title":"t"},"locator":{"type":"wholeSource"}},"source_path":"/x.md"})",
         {source::External{"u", "t"}, locator::WholeSource{}}},
        {"d",
         R"({"reference":[["external","u","t"],["timeRange",1,2]]})",
         {source::External{"u", "t"}, locator::TimeRange{1, 2}}},
        // A reference that does not read is ignored.
        {"d", R"({"reference":{"source":{"type":"external","uri":"u"}},"source_path":"/a/b.md"})",
         file_at(std::nullopt, "b.md", "/a/b.md", std::nullopt, span)},
        {"/docs/notes.txt", R"({"source_ext":"txt","source_id":-4})",
         file_at(-4, "notes.txt", "/docs/notes.txt", "text/plain", span)},
        {"plain-id", "{}", file_at(std::nullopt, "plain-id", "plain-id", std::nullopt, span)},
        {"d", R"({"source_path":"/a/r.pdf","source_ext":"PDF"})",
         file_at(std::nullopt, "r.pdf", "/a/r.pdf", "application/pdf", span)},
        {"d", R"({"source_path":"a.md","source_ext":".md"})",
         file_at(std::nullopt, "a.md", "a.md", std::nullopt, span)},
        {"d", R"({"source_path":"a.tiff","source_ext":"tiff"})",
         file_at(std::nullopt, "a.tiff", "a.tiff", std::nullopt, span)},
        {"d", R"({"source_path":"s.jpeg","source_ext":"Jpeg","source_id":"7"})",
         file_at(std::nullopt, "s.jpeg", "s.jpeg", "image/jpeg", span)},
        {"d", R"({"source_id":2.0,"source_ext":7})",
         file_at(std::nullopt, "d", "d", std::nullopt, span)},
        {"d", R"({"source_id":9223372036854775808})",
         file_at(std::nullopt, "d", "d", std::nullopt, span)},
        // Paths without a final component name themselves.
        {"d", R"({"source_path":"/"})", file_at(std::nullopt, "/", "/", std::nullopt, span)},
        {"d", R"({"source_path":""})", file_at(std::nullopt, "", "", std::nullopt, span)},
        {"d", R"({"source_path":"a/.."})",
         file_at(std::nullopt, "a/..", "a/..", std::nullopt, span)},
        {"d", R"({"source_path":"a/b/"})", file_at(std::nullopt, "b", "a/b/", std::nullopt, span)},
        // Locators by "source_type".
        {"d", R"({"source_type":"pdf","page_index":4})",
         file_at(std::nullopt, "d", "d", std::nullopt, locator::PdfPageTextSpan{4, 3, 9})},
        {"d", R"({"source_type":"pdf"})",
         file_at(std::nullopt, "d", "d", std::nullopt, locator::PdfPageTextSpan{1, 3, 9})},
        {"d", R"({"source_type":"pdf","page_index":-2})",
         file_at(std::nullopt, "d", "d", std::nullopt, locator::PdfPageTextSpan{1, 3, 9})},
        {"d", R"({"source_type":"pdf","page_index":2.5})",
         file_at(std::nullopt, "d", "d", std::nullopt, locator::PdfPageTextSpan{1, 3, 9})},
        {"d", R"({"source_type":"PDF","page_index":4})",
         file_at(std::nullopt, "d", "d", std::nullopt, span)},
        {"d", R"({"source_type":"docx","para_index":0,"source_ext":"docx"})",
         file_at(std::nullopt, "d", "d", DOCX_MIME, locator::DocxParagraphTextSpan{0, 3, 9})},
        {"d", R"({"source_type":"docx"})", file_at(std::nullopt, "d", "d", std::nullopt, span)},
        {"d", R"({"source_type":"docx","para_index":"3"})",
         file_at(std::nullopt, "d", "d", std::nullopt, span)},
        {"d", R"({"source_type":1,"page_index":4})",
         file_at(std::nullopt, "d", "d", std::nullopt, span)},
        // Metadata that is not an object has no keys.
        {"d", R"(["source_path","/x"])", file_at(std::nullopt, "d", "d", std::nullopt, span)},
    };
    for (const auto& c : cases) {
        // Names the failing row by its metadata, since the rows share one loop and most share the
        // id "d".
        SCOPED_TRACE(std::string(c.metadata));
        const ReferencePointer pointer =
            reference_pointer_for_document_span(document(std::string(c.id), c.metadata), 3, 9);
        // The pointers are compared with == inside EXPECT_TRUE, so the debug text is streamed to
        // show the actual value on failure.
        EXPECT_TRUE(pointer == c.expected) << json::debug_text(pointer);
    }
}

// Modality and provenance are read independently. One unreadable provenance entry empties the
// whole list, even beside a good one, as the second row shows; an object or null in its place also
// gives an empty list. An unknown modality such as "Image" or " media" becomes Text.
TEST(DocumentReferencesTest, MakesTheIndexedItemOfAChunk) {
    // The JSON form of the pointer `external` below; the two must be changed together.
    constexpr std::string_view PROVENANCE =
        R"([{"source":{"type":"external","uri":"u","title":"t"},"locator":{"type":"wholeSource"}}])";
    const ReferencePointer external{source::External{"u", "t"}, locator::WholeSource{}};
    const struct {
        std::string metadata;
        std::vector<ReferencePointer> provenance;
        IndexedModality modality;
    } cases[] = {
        {R"({"modality":"meetingRecord","provenance":)" + std::string(PROVENANCE) + "}",
         {external},
         IndexedModality::MeetingRecord},
        {R"({"modality":"Image","provenance":[{"source":{"type":"external","uri":"u","title":"t"},"locator":{"type":"wholeSource"}},{"source":5}]})",
         {},
         IndexedModality::Text},
        {R"({"modality":"image","provenance":{"a":1}})", {}, IndexedModality::Image},
        {R"({"modality":" media","provenance":null})", {}, IndexedModality::Text},
        {R"({"modality":3})", {}, IndexedModality::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        Document doc = document("doc-1", c.metadata);
        // Set after parsing so that each row expects source id 12 without spelling it out in its
        // metadata.
        doc.metadata.tree()["source_id"] = 12;
        // The item id is handed in by the caller and must come through unchanged; 0 and 5 become
        // the text span of the reference.
        const IndexedItem item = indexed_item_for_document_span(doc, "doc-1#0-5", "chunk", 0, 5);
        EXPECT_EQ(item.item_id, "doc-1#0-5");
        EXPECT_EQ(item.doc_id, "doc-1");
        EXPECT_EQ(item.source_id, 12);
        EXPECT_EQ(item.text, "chunk");
        // No row has a "source_path", so the document id serves as both name and path.
        EXPECT_TRUE(item.reference ==
                    file_at(12, "doc-1", "doc-1", std::nullopt, locator::TextSpan{0, 5}));
        EXPECT_TRUE(item.provenance == c.provenance);
        EXPECT_EQ(item.modality, c.modality);
    }
}

// Matching is exact in case and spacing. Failure is nullopt here, whereas making an indexed item
// turns the same failure into Text.
TEST(DocumentReferencesTest, ParsesModalitiesByTheirExactTextForms) {
    const struct {
        std::string_view text;
        std::optional<IndexedModality> modality;
    } cases[] = {
        {"text", IndexedModality::Text},
        {"image", IndexedModality::Image},
        {"transcript", IndexedModality::Transcript},
        {"meetingRecord", IndexedModality::MeetingRecord},
        {"media", IndexedModality::Media},
        {"meetingrecord", std::nullopt},
        {"Text", std::nullopt},
        {"text ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(indexed_modality_from_str(c.text), c.modality) << c.text;
        // Only recognised forms can be written back; for these, parsing and to_string must be
        // inverses.
        if (c.modality) {
            EXPECT_EQ(to_string(*c.modality), c.text);
        }
    }
}

// The name here is the whole id, not its last component: "/a/b.txt" stays "/a/b.txt", where a span
// reference would shorten it to "b.txt". No media type is derived either.
TEST(DocumentReferencesTest, GivesARawHitTheWholeFileOfItsDocument) {
    EXPECT_TRUE(placeholder_reference_for_doc("/a/b.txt") == file_at(std::nullopt, "/a/b.txt",
                                                                     "/a/b.txt", std::nullopt,
                                                                     locator::WholeSource{}));
}

// The id and the path are read separately, so a bad one does not hide the other. Only integers
// that fit a signed 64-bit value count as ids: 1.5 and "3" give none, and a numeric path gives
// none.
TEST(DocumentReferencesTest, ReadsTheSourceIdAndPathOfADocument) {
    const struct {
        const char* metadata;
        std::optional<std::int64_t> id;
        std::optional<std::string> path;
    } cases[] = {
        {R"({"source_id":42,"source_path":"/d/a.txt"})", 42, "/d/a.txt"},
        {R"({"source_id":-5})", -5, std::nullopt},
        {R"({"source_id":9223372036854775808,"source_path":7})", std::nullopt, std::nullopt},
        {R"({"source_id":1.5})", std::nullopt, std::nullopt},
        {R"({"source_id":"3"})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        const Document loaded = document("d", c.metadata);
        EXPECT_EQ(doc_source_id(loaded), c.id);
        EXPECT_EQ(doc_source_path(loaded), c.path);
    }
}

TEST(DocumentReferencesTest, CopiesMetadataDeeply) {
    Document original = document("d", R"({"source_path":"/a.md"})");
    const Document copy = original;
    // The change has to come after the copy was made; otherwise the check below could not tell a
    // deep copy from a shared tree.
    original.metadata.tree()["source_path"] = "/changed.md";
    EXPECT_EQ(copy.metadata.tree()["source_path"], "/a.md");
    // Default metadata holds an object rather than null.
    EXPECT_TRUE(DocumentMetadata().tree().is_object());
}

}  // namespace
}  // namespace razuvod::rag
