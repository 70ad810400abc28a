/*
 * Tests a folder source from end to end: real files are written or copied into a temporary folder,
 * listed as candidates, then loaded into documents with a report. Listing decides which files are
 * wanted and in what order; loading decides what becomes of each one, so a bad file ends up in the
 * report and does not fail the whole call. Expected ids and paths are built from the folder's
 * canonical path, because candidates carry resolved paths. The last test stands apart and checks
 * how ids of table rows are told from other document ids.
 */
#include "rag/ingest/source/dir_with_exts_source.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "json/tree.hpp"
#include "rag/ingest/source/table_row_doc_id.hpp"
#include "rag/ingest/text_file_decoding.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag::ingest {
namespace {

namespace fs = std::filesystem;
using test_support::ok;

const fs::path DOCUMENTS = fs::path(RAZUVOD_FIXTURES_DIR) / "documents";

// Binary mode and a string_view keep every byte as given, NULs included. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before a source reads it.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and sees
// none of the files of another.
class DirWithExtsSourceTest : public ::testing::Test {
  protected:
    // The root's canonical path, as candidates give it.
    std::string root() const { return fs::canonical(dir_.path()).native(); }

    // Gives each candidate as its path below the root and its normalized extension, such as "b.TXT
    // txt". The cut is the root's length plus one for the slash, which relies on every listed path
    // lying under the canonical root.
    std::vector<std::string> listed(const DirWithExtsSource& source) const {
        std::vector<std::string> names;
        for (const DirCandidate& candidate : ok(source.list_candidates())) {
            EXPECT_EQ(candidate.path_text, candidate.path.native());
            names.push_back(candidate.path_text.substr(root().size() + 1) + " " + candidate.ext);
        }
        return names;
    }

    DirWithExtsSource source(std::vector<std::string> exts) const {
        return {.root = dir_.path(), .exts = std::move(exts)};
    }

    test_support::TempDir dir_{"razuvod-dir-source"};
};

TEST_F(DirWithExtsSourceTest, ListsWantedFilesDepthFirstInByteOrder) {
    // Holds both wanted and unwanted names: extensions in upper case, no extension, a dot file, a
    // name ending in a dot, and a hidden folder whose files are still expected in the list.
    for (const char* name : {"b.TXT", "a.txt", "c.md", "README", ".bashrc", "d.pdf", "e.",
                             "sub/z.txt", "sub/deeper/y.md", "B.txt", ".razuvod_rag/notes.txt"}) {
        write(dir_.path() / name, "x");
    }
    const test_support::TempDir outside("razuvod-dir-outside");
    write(outside.path() / "far.txt", "x");
    // A link to a folder is not followed; a link to a file is its target.
    fs::create_directory_symlink(outside.path(), dir_.path() / "linked_folder");
    fs::create_symlink(dir_.path() / "a.txt", dir_.path() / "link.txt");
    // A link whose target does not exist must be left out of the list without making the listing
    // fail.
    fs::create_symlink(dir_.path() / "missing.txt", dir_.path() / "dangling.txt");

    // Wanted extensions may come with a leading dot and in any case: ".TXT" and "Md" match as txt
    // and md.
    const DirWithExtsSource s = source({".TXT", "Md"});
    // Byte order puts "." before "B" and "B" before "a". The second a.txt stands where link.txt
    // sorts, between c.md and sub, since a link keeps its own place but gives its target's path.
    const std::vector<std::string> expected = {".razuvod_rag/notes.txt txt",
                                               "B.txt txt",
                                               "a.txt txt",
                                               "b.TXT txt",
                                               "c.md md",
                                               "a.txt txt",  // link.txt
                                               "sub/deeper/y.md md",
                                               "sub/z.txt txt"};
    EXPECT_EQ(listed(s), expected);
    // Listing again must give the same order, as it may not depend on how the file system returns
    // its entries.
    EXPECT_EQ(listed(s), expected);

    EXPECT_TRUE(listed(source({})).empty());
    // A root that does not exist is an empty list, not an error.
    EXPECT_TRUE(listed({.root = dir_.path() / "missing", .exts = {"txt"}}).empty());
    DirWithExtsSource only = source({"txt"});
    // The set is matched against full canonical paths, so the entry is built from root() and not
    // from the folder's path as created.
    only.only_paths = std::set<std::string>{root() + "/sub/z.txt"};
    EXPECT_EQ(listed(only), std::vector<std::string>{"sub/z.txt txt"});
    // An empty set selects nothing, which differs from leaving the set out: without it, every
    // wanted file is listed.
    only.only_paths->clear();
    EXPECT_TRUE(listed(only).empty());
}

// The metadata as compact JSON text.
std::string metadata(const Document& document) {
    return json::to_compact_text(document.metadata.tree());
}

TEST_F(DirWithExtsSourceTest, LoadsEachKindOfFileIntoItsDocuments) {
    fs::copy_file(DOCUMENTS / "text" / "Shift_JIS.txt", dir_.path() / "sjis.txt");
    fs::copy_file(DOCUMENTS / "blank_middle.pdf", dir_.path() / "pages.pdf");
    fs::copy_file(DOCUMENTS / "damaged.pdf", dir_.path() / "scanned.pdf");
    fs::copy_file(DOCUMENTS / "docx" / "meeting.docx", dir_.path() / "meeting.docx");
    DirWithExtsSource s = source({"txt", "pdf", "docx"});
    s.source_id = 42;
    s.docx_tables = DocxTableConfig{
        .max_rows = 200, .max_columns = 32, .header_mode = DocxTableHeaderMode::Always};

    const std::vector<Document> documents = ok(s.load_documents());
    const std::string r = root();
    std::vector<std::string> ids;
    for (const Document& document : documents) {
        ids.push_back(document.id.substr(r.size() + 1));
    }
    // A DOCX gives its body first and then one document for each table row. The blank page 2 of
    // pages.pdf yields no document, yet the page after it keeps its number 3, so ids still point
    // at the real page.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"meeting.docx", "meeting.docx::table:1::row:1",
                                        "meeting.docx::table:1::row:2", "pages.pdf::page:1",
                                        "pages.pdf::page:3", "scanned.pdf::page:1", "sjis.txt"}));
    ASSERT_EQ(documents.size(), 7u);
    EXPECT_EQ(documents[0].text, "議事録\n出席者\n以上");
    // The JSON is compared as text, so these expectations also fix the order of the keys, which is
    // alphabetical.
    EXPECT_EQ(metadata(documents[0]),
              R"({"paragraph_count":3,"source_ext":"docx","source_id":42,"source_path":")" + r +
                  R"(/meeting.docx","source_type":"docx"})");
    // The row's title is the body's second paragraph, and its indexes count from 1 like those in
    // its id.
    EXPECT_EQ(
        metadata(documents[2]),
        R"({"source_ext":"docx","source_id":42,"source_path":")" + r +
            R"(/meeting.docx","source_type":"docx","table_index":1,"table_row_index":2,"table_title":"出席者"})");
    EXPECT_EQ(metadata(documents[4]),
              R"({"page_index":3,"source_ext":"pdf","source_id":42,"source_path":")" + r +
                  R"(/pages.pdf","source_type":"pdf"})");
    // A damaged PDF whose text can still be recovered is loaded like a sound one.
    EXPECT_EQ(documents[5].text, "Hello");
    EXPECT_EQ(documents[6].text, "日本語のテキストです。会議の議事録を検索します。");
    // The encoding appears only for text files, and their source_type is "file" where PDF and DOCX
    // repeat their extension.
    EXPECT_EQ(
        metadata(documents[6]),
        R"({"detected_encoding":"Shift_JIS","source_ext":"txt","source_id":42,"source_path":")" +
            r + R"(/sjis.txt","source_type":"file"})");

    // Without a table configuration a DOCX gives its body alone.
    s.docx_tables.reset();
    s.exts = {"docx"};
    const std::vector<Document> body = ok(s.load_documents());
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0].id, r + "/meeting.docx");
}

// Six files cover the three outcomes: a.txt and c.md are indexed, b.txt and e.pdf skipped for lack
// of text, d.docx and f.txt failed. Together they make up total_files, 2 + 2 + 2 = 6.
TEST_F(DirWithExtsSourceTest, ReportsWhatEveryCandidateGave) {
    write(dir_.path() / "a.txt", "alpha");
    write(dir_.path() / "b.txt", "  \n");
    write(dir_.path() / "c.md", "charlie");
    fs::copy_file(DOCUMENTS / "docx" / "not_a_zip.docx", dir_.path() / "d.docx");
    fs::copy_file(DOCUMENTS / "images_only.pdf", dir_.path() / "e.pdf");
    // Past the size limit: sparse, so it costs no disk.
    write(dir_.path() / "f.txt", "");
    // One byte past the limit is the smallest size that must be refused.
    fs::resize_file(dir_.path() / "f.txt", TEXT_FILE_LIMIT_BYTES + 1);
    const DirWithExtsSource s = source({"txt", "md", "docx", "pdf"});

    const std::vector<DirCandidate> candidates = ok(s.list_candidates());
    ASSERT_EQ(candidates.size(), 6u);
    const LoadedDocuments loaded = ok(s.load_documents_for_candidates_with_report(candidates));
    EXPECT_EQ(loaded.documents.size(), 2u);
    EXPECT_EQ(loaded.report.total_files, 6u);
    EXPECT_EQ(loaded.report.indexed_files, 2u);
    const std::string r = root();
    ASSERT_EQ(loaded.report.skipped_files.size(), 2u);
    EXPECT_EQ(loaded.report.skipped_files[0],
              (IngestFileIssue{r + "/b.txt", "txt", "empty_text", "テキスト本文が空でした"}));
    EXPECT_EQ(loaded.report.skipped_files[1],
              (IngestFileIssue{r + "/e.pdf", "pdf", "no_extractable_text",
                               "PDFから抽出可能なテキストがありませんでした"}));
    ASSERT_EQ(loaded.report.failed_files.size(), 2u);
    EXPECT_EQ(loaded.report.failed_files[0].path, r + "/d.docx");
    EXPECT_EQ(loaded.report.failed_files[0].reason, "extract_failed");
    EXPECT_FALSE(loaded.report.failed_files[0].message.empty());
    EXPECT_EQ(loaded.report.failed_files[1].reason, "read_failed");
    EXPECT_NE(loaded.report.failed_files[1].message.find("64 MiB"), std::string::npos)
        << loaded.report.failed_files[1].message;
    // b.txt is listed although it was skipped, because its encoding was found before its text
    // proved empty. f.txt is absent, having failed on its size.
    EXPECT_EQ(loaded.report.detected_encodings,
              (std::vector<IngestDetectedEncoding>{{r + "/a.txt", "txt", "utf-8"},
                                                   {r + "/b.txt", "txt", "utf-8"},
                                                   {r + "/c.md", "md", "utf-8"}}));
    // The variant without a report returns the same two documents and passes over the skipped and
    // failed files without an error.
    EXPECT_EQ(ok(s.load_documents_for_candidates(candidates)).size(), 2u);
}

// A PDF whose page 2 cannot be decoded is indexed with its other pages, and the report names the
// page left out.
TEST_F(DirWithExtsSourceTest, ReportsThePagesOfAnIndexedPdfThatCouldNotBeRead) {
    fs::copy_file(DOCUMENTS / "damaged_page.pdf", dir_.path() / "minutes.pdf");
    const DirWithExtsSource s = source({"pdf"});
    const LoadedDocuments loaded =
        ok(s.load_documents_for_candidates_with_report(ok(s.list_candidates())));
    const std::string r = root();
    std::vector<std::string> ids;
    for (const Document& document : loaded.documents) {
        ids.push_back(document.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{r + "/minutes.pdf::page:1", r + "/minutes.pdf::page:3"}));
    // Counts files, not documents: two pages were loaded from one PDF. A page that could not be
    // read makes the file neither skipped nor failed.
    EXPECT_EQ(loaded.report.indexed_files, 1u);
    EXPECT_TRUE(loaded.report.skipped_files.empty());
    EXPECT_TRUE(loaded.report.failed_files.empty());
    ASSERT_EQ(loaded.report.unreadable_pages.size(), 1u);
    const IngestPageIssue& page = loaded.report.unreadable_pages[0];
    EXPECT_EQ(page.path, r + "/minutes.pdf");
    EXPECT_EQ(page.ext, "pdf");
    EXPECT_EQ(page.page_index, 2u);
    EXPECT_EQ(page.message,
              "ページ2の内容を読めなかったため除きました: PDF reader error: cannot decode the page "
              "content");
}

// In the program's header the literal is split after \x7F, because a hex escape takes in every hex
// digit that follows and the E of ELF is one.
TEST_F(DirWithExtsSourceTest, RefusesBinaryFilesAndDropsNulFromText) {
    // A program saved as .txt, and text with a stray NUL.
    std::string program(
        "\x7F"
        "ELF\x02\x01\x01",
        7);
    program += std::string(200, '\0') + "main\0printf\0" + std::string(100, '\x01');
    write(dir_.path() / "a.txt", program);
    // The explicit length, 7 + 1 + 5 = 13, carries the text past its NUL; a plain C string would
    // end at "meeting".
    write(dir_.path() / "b.txt", std::string("meeting\0notes", 13));
    fs::copy_file(DOCUMENTS / "random_bytes.pdf", dir_.path() / "c.pdf");
    const DirWithExtsSource s = source({"txt", "pdf"});

    const LoadedDocuments loaded =
        ok(s.load_documents_for_candidates_with_report(ok(s.list_candidates())));
    const std::string r = root();
    ASSERT_EQ(loaded.documents.size(), 1u);
    EXPECT_EQ(loaded.documents[0].text, "meetingnotes");
    EXPECT_EQ(loaded.report.indexed_files, 1u);
    ASSERT_EQ(loaded.report.skipped_files.size(), 2u);
    EXPECT_EQ(loaded.report.skipped_files[0],
              (IngestFileIssue{r + "/a.txt", "txt", "binary_file",
                               "バイナリファイルのため読み込みませんでした"}));
    // A PDF of random bytes counts as having no text and is skipped, unlike the broken DOCX of the
    // report test, which fails.
    EXPECT_EQ(loaded.report.skipped_files[1].reason, "no_extractable_text");
    EXPECT_TRUE(loaded.report.failed_files.empty());
}

TEST_F(DirWithExtsSourceTest, FollowsALinkOnlyWhenItsTargetLiesInsideTheFolder) {
    const test_support::TempDir outside("razuvod-dir-outside");
    write(outside.path() / "hostname.txt", "machine");
    write(dir_.path() / "notes.txt", "inside");
    fs::create_symlink(outside.path() / "hostname.txt", dir_.path() / "far.txt");
    fs::create_symlink(dir_.path() / "notes.txt", dir_.path() / "near.txt");
    fs::create_directory(dir_.path() / "sub");
    // A relative link is resolved from the folder that holds it, so "../notes.txt" in sub leads to
    // the root's notes.txt.
    fs::create_symlink("../notes.txt", dir_.path() / "sub" / "relative.txt");
    const DirWithExtsSource s = source({"txt"});

    const LoadedDocuments loaded =
        ok(s.load_documents_for_candidates_with_report(ok(s.list_candidates())));
    const std::string r = root();
    // notes.txt and the two links to it each give a document with the same id; loading does not
    // merge them.
    ASSERT_EQ(loaded.documents.size(), 3u);
    for (const Document& document : loaded.documents) {
        EXPECT_EQ(document.id, r + "/notes.txt");
        EXPECT_EQ(document.text, "inside");
    }
    ASSERT_EQ(loaded.report.skipped_files.size(), 1u);
    // The report names the link as it stands in the folder, not the file outside that it points
    // to, which is why the path comes from dir_.path() and not from root().
    EXPECT_EQ(loaded.report.skipped_files[0],
              (IngestFileIssue{(dir_.path() / "far.txt").native(), "txt", "link_outside_folder",
                               "リンク先がフォルダの外にあります"}));
    // The refused link was still a candidate, so it counts here: three loaded and one skipped.
    EXPECT_EQ(loaded.report.total_files, 4u);
}

TEST_F(DirWithExtsSourceTest, PdfsReadInParallelShareTheCollectionTables) {
    // Eight copies of one file in a single load must all give the same text; a copy that met
    // half-built tables would differ.
    for (int i = 0; i < 8; ++i) {
        fs::copy_file(DOCUMENTS / "cid_japan1.pdf",
                      dir_.path() / ("cid" + std::to_string(i) + ".pdf"));
    }
    const DirWithExtsSource s = source({"pdf"});
    const std::vector<Document> documents = ok(s.load_documents());
    ASSERT_EQ(documents.size(), 8u);
    for (const Document& document : documents) {
        EXPECT_EQ(document.text, "日本語\n日本語\n日本語");
    }
}

TEST_F(DirWithExtsSourceTest, AFileWhosePathIsNotUtf8Fails) {
    // The byte FF never occurs in valid UTF-8, but Linux accepts it in a file name.
    write(dir_.path() / "bad\xff.txt", "text");
    const DirWithExtsSource s = source({"txt"});
    const LoadedDocuments loaded =
        ok(s.load_documents_for_candidates_with_report(ok(s.list_candidates())));
    EXPECT_TRUE(loaded.documents.empty());
    ASSERT_EQ(loaded.report.failed_files.size(), 1u);
    // The bad byte is shown as U+FFFD, so the report itself stays valid UTF-8 while the file is
    // recorded as failed and the load goes on.
    EXPECT_EQ(loaded.report.failed_files[0],
              (IngestFileIssue{root() + "/bad\uFFFD.txt", "txt", "read_failed",
                               "file path is not valid UTF-8"}));
}

TEST(TableRowDocIdTest, NamesOnlyTableRows) {
    // Both numbers must be present and made of digits, and the row's must reach the end of the id:
    // "row:" and "row:1x" are refused, as are "table:x" and an empty table number.
    const struct {
        std::string_view id;
        bool row;
    } cases[] = {
        {"/d/a.docx::table:2::row:15", true},
        {"/d/a.docx::table:2::row:", false},
        {"/d/a.docx::page:3", false},
        {"/d/a.docx::table:x::row:1", false},
        {"/d/a.docx::table:::row:1", false},
        {"/d/a.docx::table:2::row:1x", false},
        {"/d/a.docx", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_table_row_doc_id(c.id), c.row) << c.id;
    }
}

}  // namespace
}  // namespace razuvod::rag::ingest
