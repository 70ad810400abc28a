/*
 * Checks how retrieved hits become the numbered references shown with an answer, and how chat
 * messages become history turns. A file reference gets its source id from the deepest source root
 * that holds its path, its name from the path and, if it carries no MIME type, one from the
 * extension. Lists are ranked from 1 and cut to a limit. History keeps only the text of each
 * message.
 */
#include "rag_chat/retrieval/references.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rag_chat/retrieval/history_turns.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace source = razuvod::rag::source;
namespace locator = razuvod::rag::locator;
using razuvod::rag::Hit;

// The stored "own name" appears in no expected result, so a reference that copied it instead of
// using the path would fail. The optional id goes into the file source; the id on the hit itself
// stays unset.
Hit file_hit(std::string path, std::optional<std::int64_t> own_source_id = std::nullopt,
             std::optional<std::string> mime_type = std::nullopt) {
    Hit hit;
    hit.chunk_id = "chunk";
    hit.doc_id = "doc";
    hit.text = "passage";
    hit.score = 0.5f;
    hit.snippet_html = "<mark>p</mark>assage";
    hit.reference.source = source::File{own_source_id, "own name", std::move(path), mime_type};
    hit.reference.locator = locator::TextSpan{3, 10};
    return hit;
}

// The roots overlap on purpose. "/data/docs/sub" lies inside "/data/docs", so the deeper one must
// win, and "/data/doc" is a plain text prefix of "/data/docs" without being its parent folder.
const std::vector<SourceRootInfo> ROOTS = {
    {"Docs", "/data/docs", 1}, {"Sub", "/data/docs/sub", 2}, {"Other", "/data/doc", 3}};

// A root's id wins over the file's own: "/data/docs/sub/x.PDF" carries 9 but gets 2. The own id is
// used only outside the roots, and "/data/docsx" is outside because whole path components must
// match. Extensions are compared without regard to case, and a path that ends in a slash takes the
// name of its root.
TEST(ReferenceFromHitTest, FileHitsTakeTheDeepestRootAndAMimeTypeFromTheirExtension) {
    const struct {
        std::string name;
        Hit hit;
        std::optional<std::int64_t> source_id;
        std::string file_name;
        std::optional<std::string> mime_type;
    } cases[] = {
        {"deepest root", file_hit("/data/docs/sub/x.PDF", 9), 2, "x.PDF", "application/pdf"},
        {"no root", file_hit("/elsewhere/notes.markdown", 9), 9, "notes.markdown", "text/markdown"},
        {"no root nor own id", file_hit("/data/docsx/a.txt"), std::nullopt, "a.txt", "text/plain"},
        {"own MIME type", file_hit("/data/docs/a.txt", std::nullopt, "text/x-own"), 1, "a.txt",
         "text/x-own"},
        {"docx", file_hit("/data/docs/r.Docx"), 1, "r.Docx",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"unknown extension", file_hit("/data/docs/a.csv"), 1, "a.csv", std::nullopt},
        {"no extension", file_hit("/data/docs/README"), 1, "README", std::nullopt},
        {"no file name", file_hit("/data/docs/sub/"), 2, "Sub", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const db::RagReference reference = reference_from_hit(3, c.hit, ROOTS);
        const auto& file = std::get<source::File>(reference.source);
        EXPECT_EQ(file.source_id, c.source_id);
        EXPECT_EQ(file.name, c.file_name);
        // The path must come through unchanged, even where the name had to be taken from the root.
        EXPECT_EQ(file.path, std::get<source::File>(c.hit.reference.source).path);
        EXPECT_EQ(file.mime_type, c.mime_type);
        EXPECT_EQ(reference.title, c.file_name);
    }

    // With no matching root and no id in the file source, the id carried by the hit itself is
    // used.
    Hit carried = file_hit("/elsewhere/a.txt");
    carried.source_id = 42;
    EXPECT_EQ(std::get<source::File>(reference_from_hit(1, carried, ROOTS).source).source_id, 42);
}

TEST(ReferenceFromHitTest, TitlesNameThePageOrParagraphAndEveryFieldIsFilled) {
    Hit page = file_hit("/data/docs/Report");
    // The page number goes into the title as it is, with no shift, and the text offsets after it
    // are left out.
    page.reference.locator = locator::PdfPageTextSpan{3, 0, 5};
    EXPECT_EQ(reference_from_hit(1, page, ROOTS).title, "Report p.3");
    page.reference.locator = locator::PdfPageRegion{4, {}};
    EXPECT_EQ(reference_from_hit(1, page, ROOTS).title, "Report p.4");
    page.reference.locator = locator::DocxParagraphTextSpan{7, 0, 5};
    EXPECT_EQ(reference_from_hit(1, page, ROOTS).title, "Report para.7");

    // file_hit supplies the chunk fields, and the source and locator are then replaced. The title
    // is now the meeting's own, since there is no path to take a name from.
    Hit meeting = file_hit("unused");
    meeting.reference.source = source::MeetingRecord{"m1", "t1", "定例会議"};
    meeting.reference.locator = locator::WholeSource{};
    const db::RagReference reference = reference_from_hit(12, meeting, ROOTS);
    // The given rank is used both as the number and in the id, so rank 12 gives "ref_12".
    EXPECT_EQ(reference.id, "ref_12");
    EXPECT_EQ(reference.rank, 12u);
    EXPECT_EQ(reference.title, "定例会議");
    EXPECT_EQ(reference.source, meeting.reference.source);
    EXPECT_EQ(reference.locator, meeting.reference.locator);
    EXPECT_EQ(reference.excerpt, (db::RagReferenceExcerpt{"passage", "<mark>p</mark>assage"}));
    EXPECT_EQ(reference.retrieval, (db::RagReferenceRetrieval{"chunk", "doc", 0.5f}));
}

TEST(BuildReferencesTest, RanksTheFirstHitsUpToTheLimit) {
    // All 14 hits are the same, so a result of 12 shows that only the limit shortens the list and
    // repeats are kept.
    const std::vector<Hit> hits(14, file_hit("/data/docs/a.txt"));
    const std::vector<db::RagReference> references = build_references_from_hits(hits, ROOTS, 12);
    ASSERT_EQ(references.size(), 12u);
    EXPECT_EQ(references.front().id, "ref_1");
    EXPECT_EQ(references.back().rank, 12u);
    EXPECT_TRUE(build_references_from_hits({}, ROOTS, 12).empty());
}

// The text parts of a message are joined with a line break. Images and reasoning are left out, and
// a message with no text gives no turn.
TEST(HistoryTurnsTest, OneTurnPerMessageWithText) {
    namespace llm = engine::llm;
    llm::Message with_image = llm::Message::user("見て");
    // This is a reference into the message, so the parts added here change with_image itself. That
    // must happen before the message is copied into the list below.
    auto& parts = std::get<llm::Message::User>(with_image.value).content;
    parts.push_back(
        {llm::UserContent::Image{llm::ImageContent{llm::ImageContent::Path{"/i.png"}}}});
    parts.push_back({llm::UserContent::Text{"これ"}});
    llm::Message thinking = llm::Message::assistant("答え");
    // The reasoning is put in front of the answer, so taking simply the first part of the content
    // would give the wrong result.
    std::get<llm::Message::Assistant>(thinking.value)
        .content.insert(std::get<llm::Message::Assistant>(thinking.value).content.begin(),
                        {llm::AssistantContent::Reasoning{"考え"}});
    // Four messages go in and two turns come out: the empty assistant and user messages vanish,
    // and the others keep their order and roles.
    const std::vector<llm::Message> messages = {with_image, llm::Message::assistant(""), thinking,
                                                llm::Message::user("")};
    EXPECT_EQ(rag_history_turns(messages), (std::vector<razuvod::rag::HistoryTurn>{
                                               {"見て\nこれ", razuvod::rag::HistoryRole::User},
                                               {"答え", razuvod::rag::HistoryRole::Assistant}}));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::retrieval
