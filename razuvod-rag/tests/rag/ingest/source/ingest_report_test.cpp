/*
 * Checks the load report of an ingest run as JSON and in memory. One filled report, held both as a
 * value and as its exact text, serves the reading, writing, pretty-printing, summary and merge
 * tests. Reading accepts more forms than writing gives: objects with members in another order and
 * positional arrays both come back as objects with named members in a fixed order. The refusal
 * tables pair each bad input with its error kind, its full message and a piece of that input.
 */
#include "rag/ingest/source/ingest_report.hpp"

#include <gtest/gtest.h>

#include "json/pretty_text.hpp"
#include "rag/read_cases.hpp"

namespace razuvod::rag::ingest {
namespace {

using json::ReadErrorKind;

// Every list holds something, so a list lost in writing, merging or counting shows up. The numbers
// agree: 4 files are 2 indexed, 1 skipped and 1 failed. The skipped /d/empty.txt has a detected
// encoding too, so encodings are not limited to indexed files.
const IngestLoadReport REPORT{4,
                              2,
                              {{"/d/empty.txt", "txt", "empty_text", "テキスト本文が空でした"}},
                              {{"/d/bad.pdf", "pdf", "extract_failed", "broken xref"}},
                              {{"/d/a.txt", "txt", "UTF-8"}, {"/d/empty.txt", "txt", "Shift_JIS"}},
                              {{"/d/b.pdf", "pdf", 2, "cannot decode"}}};

// Must stay the exact compact form of REPORT, without white space and with the members in this
// order; a change to one needs the same change in the other.
constexpr std::string_view REPORT_TEXT =
    R"({"totalFiles":4,"indexedFiles":2,)"
    R"("skippedFiles":[{"path":"/d/empty.txt","ext":"txt","reason":"empty_text","message":"テキスト本文が空でした"}],)"
    R"("failedFiles":[{"path":"/d/bad.pdf","ext":"pdf","reason":"extract_failed","message":"broken xref"}],)"
    R"("detectedEncodings":[{"path":"/d/a.txt","ext":"txt","encoding":"UTF-8"},{"path":"/d/empty.txt","ext":"txt","encoding":"Shift_JIS"}],)"
    R"("unreadablePages":[{"path":"/d/b.pdf","ext":"pdf","pageIndex":2,"message":"cannot decode"}]})";

TEST(IngestReportTest, ReadsAndWritesTheReportAndItsSummary) {
    testing::expect_round_trip(REPORT, REPORT_TEXT);
    // Empty lists are written as [] and not left out.
    testing::expect_round_trip(IngestLoadReport{},
                               R"({"totalFiles":0,"indexedFiles":0,"skippedFiles":[],)"
                               R"("failedFiles":[],"detectedEncodings":[],"unreadablePages":[]})");
    // A report written before pages were listed.
    testing::expect_reads_as(
        R"({"totalFiles":0,"indexedFiles":0,"skippedFiles":[],"failedFiles":[],"detectedEncodings":[]})",
        IngestLoadReport{},
        R"({"totalFiles":0,"indexedFiles":0,"skippedFiles":[],)"
        R"("failedFiles":[],"detectedEncodings":[],"unreadablePages":[]})");
    // The counts keep the order they were given in, UTF-8 first; sorting belongs to summary(), not
    // to writing.
    testing::expect_round_trip(
        IngestLoadReportSummary{4, 2, 1, 1, {{"UTF-8", 1}, {"Shift_JIS", 1}}},
        R"({"totalFiles":4,"indexedFiles":2,"skippedFileCount":1,"failedFileCount":1,)"
        R"("detectedEncodingCounts":[{"encoding":"UTF-8","count":1},{"encoding":"Shift_JIS","count":1}]})");
    // The positional form, nested entries included. Five elements are enough because the sixth,
    // the unreadable pages, may be absent here as it may in an object.
    testing::expect_reads_as(
        R"([1,0,[],[["/x","md","read_failed","no"]],[]])",
        IngestLoadReport{1, 0, {}, {{"/x", "md", "read_failed", "no"}}, {}},
        R"({"totalFiles":1,"indexedFiles":0,"skippedFiles":[],)"
        R"("failedFiles":[{"path":"/x","ext":"md","reason":"read_failed","message":"no"}],)"
        R"("detectedEncodings":[],"unreadablePages":[]})");
    // Members come in reverse order, the unknown "note" is passed over, and an object may hold a
    // positional entry such as ["UTF-8",3].
    testing::expect_reads_as(
        R"({"detectedEncodingCounts":[["UTF-8",3]],"failedFileCount":0,"skippedFileCount":0,)"
        R"("indexedFiles":3,"totalFiles":3,"note":"skipped"})",
        IngestLoadReportSummary{3, 3, 0, 0, {{"UTF-8", 3}}},
        R"({"totalFiles":3,"indexedFiles":3,"skippedFileCount":0,"failedFileCount":0,)"
        R"("detectedEncodingCounts":[{"encoding":"UTF-8","count":3}]})");
}

TEST(IngestReportTest, ReadsBackItsPrettyText) {
    const std::string pretty = json::pretty_text(testing::written_text(REPORT));
    // Makes sure the text really is indented; were it still compact, reading it back would prove
    // nothing about white space.
    EXPECT_NE(pretty.find("\n  \"totalFiles\": 4,\n"), std::string::npos) << pretty;
    const json::ReadResult<IngestLoadReport> read = json::read_text<IngestLoadReport>(pretty);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, REPORT);
}

TEST(IngestReportTest, SummaryCountsEncodingsInByteOrderOfTheirLabels) {
    EXPECT_EQ(IngestLoadReport{}.summary(), IngestLoadReportSummary{});
    // The labels arrive as utf-8, Shift_JIS, utf-8. Order of first appearance or of falling count
    // would put utf-8 first, so the expected result can come only from sorting: S is byte 53h, u
    // is 75h. The two utf-8 files are not next to each other, yet share one count.
    const IngestLoadReport three_texts{3,
                                       3,
                                       {},
                                       {},
                                       {{"/d/a.txt", "txt", "utf-8"},
                                        {"/d/b.txt", "txt", "Shift_JIS"},
                                        {"/d/c.md", "md", "utf-8"}}};
    EXPECT_EQ(three_texts.summary(),
              (IngestLoadReportSummary{3, 3, 0, 0, {{"Shift_JIS", 1}, {"utf-8", 2}}}));
    // The encoding of the skipped file is counted as well, and the unreadable page has no place in
    // the summary. S (53h) also sorts before U (55h), the reverse of the order in REPORT.
    EXPECT_EQ(REPORT.summary(),
              (IngestLoadReportSummary{4, 2, 1, 1, {{"Shift_JIS", 1}, {"UTF-8", 1}}}));
}

TEST(IngestReportTest, MergeAddsCountsAndAppendsListsInOrder) {
    IngestLoadReport merged;
    // Merging into an empty report must give the other report unchanged.
    merged.merge(IngestLoadReport(REPORT));
    EXPECT_EQ(merged, REPORT);

    // The second merge brings the same paths again. They are kept as duplicates, and the counts
    // add up to 4 + 4 = 8 and 2 + 2 = 4.
    merged.merge(IngestLoadReport(REPORT));
    EXPECT_EQ(merged.total_files, 8U);
    EXPECT_EQ(merged.indexed_files, 4U);
    // Appends from the original list and not from the copy itself, whose iterators would become
    // invalid when the insertion reallocates it.
    const auto twice = [](const auto& list) {
        auto doubled = list;
        doubled.insert(doubled.end(), list.begin(), list.end());
        return doubled;
    };
    EXPECT_EQ(merged.skipped_files, twice(REPORT.skipped_files));
    EXPECT_EQ(merged.failed_files, twice(REPORT.failed_files));
    EXPECT_EQ(merged.detected_encodings, twice(REPORT.detected_encodings));
    EXPECT_EQ(merged.unreadable_pages, twice(REPORT.unreadable_pages));
}

// Both kinds of message must give equal issues, so a caller can pass a fixed text or one it has
// built.
TEST(IngestReportTest, FileIssueTakesBorrowedOrOwnedMessages) {
    const IngestFileIssue expected{"/d/x.pdf", "pdf", "no_extractable_text",
                                   "PDFから抽出可能なテキストがありませんでした"};
    EXPECT_EQ(file_issue("/d/x.pdf", "pdf", "no_extractable_text",
                         std::string_view("PDFから抽出可能なテキストがありませんでした")),
              expected);
    EXPECT_EQ(file_issue("/d/x.pdf", "pdf", "no_extractable_text",
                         std::string("PDFから抽出可能なテキストがありませんでした")),
              expected);
}

TEST(IngestReportTest, RefusesWhatItCannotRead) {
    // A negative count is a wrong value, while a map in place of a list is a wrong type. For
    // arrays, 4 elements are too few and 7 too many, though the message names 6 and 5 are still
    // read. The piece {"path" occurs first at the skipped file, the object that lacks its message,
    // and not at the outer one.
    const testing::ErrorCase report_cases[] = {
        {R"({"totalFiles":0,"indexedFiles":0,"skippedFiles":[],"failedFiles":[]})",
         ReadErrorKind::MissingField, "missing field `detectedEncodings`", "{"},
        {R"({"totalFiles":0,"indexedFiles":0,"skippedFiles":[{"path":"/a","ext":"txt","reason":"empty_text"}],"failedFiles":[],"detectedEncodings":[]})",
         ReadErrorKind::MissingField, "missing field `message`", R"({"path")"},
        {R"({"totalFiles":-1,"indexedFiles":0,"skippedFiles":[],"failedFiles":[],"detectedEncodings":[]})",
         ReadErrorKind::InvalidValue, "invalid value: integer `-1`, expected u64", "-1"},
        {R"({"totalFiles":0,"indexedFiles":0,"skippedFiles":{},"failedFiles":[],"detectedEncodings":[]})",
         ReadErrorKind::InvalidType, "invalid type: map, expected a sequence", "{}"},
        {R"({"totalFiles":0,"indexedFiles":0,"skippedFiles":[],"failedFiles":[],"detectedEncodings":[["/a","txt"]]})",
         ReadErrorKind::InvalidLength,
         "invalid length 2, expected struct IngestDetectedEncoding with 3 elements", R"(["/a")"},
        {"[0,0,[],[]]", ReadErrorKind::InvalidLength,
         "invalid length 4, expected struct IngestLoadReport with 6 elements", "["},
        {"[0,0,[],[],[],[],1]", ReadErrorKind::InvalidLength,
         "invalid length 7, expected fewer elements in array", "["},
    };
    for (const auto& c : report_cases) {
        testing::expect_read_error<IngestLoadReport>(c);
    }
    // A fraction is refused by type, unlike the negative count above. In the duplicate case the
    // piece ends in "d, which matches only the second failedFileCount: the first is followed by
    // another "f.
    const testing::ErrorCase summary_cases[] = {
        {R"({"totalFiles":0,"indexedFiles":0,"skippedFileCount":0,"failedFileCount":0,"detectedEncodingCounts":[{"encoding":"UTF-8","count":1.5}]})",
         ReadErrorKind::InvalidType, "invalid type: floating point `1.5`, expected u64", "1.5"},
        {R"({"totalFiles":0,"indexedFiles":0,"skippedFileCount":0,"failedFileCount":0,"failedFileCount":0,"detectedEncodingCounts":[]})",
         ReadErrorKind::DuplicateMember, "duplicate field `failedFileCount`",
         R"("failedFileCount":0,"d)", true},
        {R"([0,0,0,0,[["UTF-8"]]])", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct IngestEncodingCount with 2 elements", R"(["UTF-8"])"},
    };
    for (const auto& c : summary_cases) {
        testing::expect_read_error<IngestLoadReportSummary>(c);
    }
}

}  // namespace
}  // namespace razuvod::rag::ingest
