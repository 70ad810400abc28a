/*
 * Fills a session database through `TranscriptInstance`, exports it as plain text, two kinds of
 * CSV, XLSX and DOCX, and compares the files with literal expectations. `ExportSession` owns the
 * temporary folder and the open database; its helpers insert speakers and transcriptions, and its
 * export helpers write into that same folder and hand back a path or the content. Workbooks and
 * documents are checked twice, through their zipped XML and through a LibreOffice conversion.
 * Later tests put "old" at the target path first and require a failed export to leave it there.
 * Line wrapping and clock formatting are tested directly, without a database.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "export_fixture.hpp"
#include "office_files.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/instance/export/text.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using Format = TranscriptExportConfig::Format;

const TranscriptExportConfig CSV{Format::Csv};
const TranscriptExportConfig DEVELOP_CSV{Format::DevelopCsv};
const TranscriptExportConfig XLSX{Format::Xlsx};
const TranscriptExportConfig DOCX{Format::Docx};

// Each flag adds one label in front of a line: all three give "[佐藤][00:00:00-00:00:05]", the start
// alone "[00:00:00]", and none leaves the bare text.
TranscriptExportConfig text_config(bool speaker, bool start, bool end) {
    return {Format::Text, {.speaker_name = speaker, .start_time = start, .end_time = end}};
}

// One segment before insertion. Times are seconds on the session's timeline; `add` derives the
// offsets within the transcription from them.
struct Piece {
    std::string text;
    double start;
    double end;
};

// A session database in a temporary folder, with helpers that fill and export it.
class ExportSession {
  public:
    ExportSession()
        : instance_(ok(TranscriptInstance::create(folder_.path() / TRANSCRIPT_DATA_FILE_NAME))) {}

    // Stores a transcription of the pieces (session times) without a voice, so it keeps the
    // speaker candidates given; answers its id.
    std::int64_t add(std::int64_t device, std::optional<std::int64_t> speaker,
                     std::vector<Piece> pieces, std::optional<Language> lang = Language::Japanese,
                     std::optional<std::vector<float>> embedding = std::nullopt) {
        TranscriptDataV1 data{.device_id = device, .embedding = std::move(embedding), .lang = lang};
        // Without a speaker the candidate list stays empty, which the exports treat as unassigned.
        // 0.75 is exact in binary, so the developer CSV can be expected to print it without
        // rounding digits.
        if (speaker) {
            data.speaker = {SpeakerProbV1{.speaker_id = *speaker, .prob = 0.75}};
        }
        // A segment carries its time twice: relative to the first piece and on the session's
        // timeline. A piece from 3.5 to 5.0 that opens a transcription is stored with start 0, end
        // 1.5 and global_start 3.5, which is the order of numbers in the developer CSV.
        for (const Piece& piece : pieces) {
            data.transcript.push_back(SegmentV1{.text = piece.text,
                                                .start = piece.start - pieces.front().start,
                                                .end = piece.end - pieces.front().start,
                                                .global_start = piece.start,
                                                .global_end = piece.end});
        }
        return ok(instance_.insert(std::move(data))).transcription_id;
    }

    void speaker(std::int64_t id, std::string name) {
        ok(instance_.new_speaker(SpeakerV1{.id = id, .name = std::move(name)}));
    }

    // Adds a hand-edited text for a whole transcription. The text, CSV and document exports then
    // show it in place of the joined segments, while the developer CSV goes on listing the
    // segments.
    void manual(std::int64_t transcription_id, std::string text, Language lang) {
        ok(instance_.add_transcription_text_variant(
            transcription_id,
            TranscriptTextVariantV1{
                .variant_type = TextVariantType::Manual, .lang = lang, .text = std::move(text)}));
    }

    // Writes beside the database and returns the path. An export error fails in `ok`, so tests
    // that expect an error call `export_transcript` themselves.
    fs::path exported(const TranscriptExportConfig& config, const std::string& name) {
        const fs::path path = folder_.path() / name;
        ok(instance_.export_transcript(path, config));
        return path;
    }

    // The same file name serves each call, so a second export in one test also has to replace the
    // first one's content completely.
    std::string exported_text(const TranscriptExportConfig& config) {
        return read_file(exported(config, "out.txt"));
    }

    // The order of these two members matters: the folder must exist before the constructor opens
    // the database in it, and the database is closed before the folder object goes.
    razuvod::test_support::TempDir folder_{"razuvod-export"};
    TranscriptInstance instance_;
};

// The session is a separate base so that the edge-case test can create a fresh `ExportSession` for
// each case, without a gtest fixture around it.
class TranscriptExportTest : public ::testing::Test, public ExportSession {};

// The document's lines without the date line, which is checked apart.
std::vector<std::string> document_lines_without_date(const fs::path& document) {
    std::vector<std::string> lines = docx_lines(document);
    // Even an empty session yields the title, the date line and a blank line, hence at least
    // three.
    EXPECT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines.size() > 1 && lines[1].starts_with("日時: ")) << lines[1];
    lines.erase(lines.begin() + 1);
    return lines;
}

// A meeting in Japanese and English with two named speakers, one unassigned transcription,
// formula-like texts and a control character.
class MeetingExportTest : public TranscriptExportTest {
  protected:
    // The first two transcriptions share a speaker and follow each other, which shows where a
    // format merges neighbours. The last one returns to the same speaker after others have spoken
    // and must stay apart.
    MeetingExportTest() {
        speaker(1, "佐藤");
        speaker(2, "Bob \"B\"");
        add(1, 1, {{"こんにちは", 0.0, 1.5}, {"世界", 1.5, 3.0}});
        add(1, 1, {{"続きです。", 3.5, 5.0}});
        add(2, 2, {{"=1+1", 6.0, 7.25}}, Language::English);
        add(2, std::nullopt, {{"@mention, \"quoted\"", 3725.5, 3727.0}}, Language::English);
        add(1, 1, {{"制御\x01文字 <&> 終わり", 3800.0, 3801.0}});
    }
};

TEST_F(MeetingExportTest, TextAndCsvFiles) {
    // The text export merges neighbouring transcriptions of one speaker, taking the start of the
    // first and the end of the last: 0 to 3 and 3.5 to 5 become 00:00:00-00:00:05. Fractions of a
    // second are cut, so 7.25 shows as 00:00:07. An unassigned speaker shows as " - ".
    EXPECT_EQ(exported_text(text_config(true, true, true)),
              "[佐藤][00:00:00-00:00:05]こんにちは世界続きです。\n"
              "[Bob \"B\"][00:00:06-00:00:07]=1+1\n"
              "[ - ][01:02:05-01:02:07]@mention, \"quoted\"\n"
              "[佐藤][01:03:20-01:03:21]制御\x01文字 <&> 終わり\n");
    // The merging does not depend on the labels: the first speaker's two transcriptions share a
    // line here too.
    EXPECT_EQ(exported_text(text_config(false, false, false)),
              "こんにちは世界続きです。\n=1+1\n@mention, \"quoted\"\n制御\x01文字 <&> 終わり\n");
    EXPECT_EQ(exported_text(text_config(true, true, false)),
              "[佐藤][00:00:00]こんにちは世界続きです。\n[Bob \"B\"][00:00:06]=1+1\n"
              "[ - ][01:02:05]@mention, \"quoted\"\n[佐藤][01:03:20]制御\x01文字 <&> 終わり\n");
    EXPECT_EQ(exported_text(text_config(false, false, true)),
              "[00:00:05]こんにちは世界続きです。\n[00:00:07]=1+1\n"
              "[01:02:07]@mention, \"quoted\"\n[01:03:21]制御\x01文字 <&> 終わり\n");

    // Here each transcription keeps its own row, with its segments joined. Quotes are doubled, and
    // a cell that begins like a formula gets an apostrophe inside the quotes, so that a
    // spreadsheet takes "=1+1" as text.
    EXPECT_EQ(exported_text(CSV),
              "device,speaker,start,end,text\n"
              "1,\"佐藤\",0,3,\"こんにちは世界\"\n"
              "1,\"佐藤\",3.5,5,\"続きです。\"\n"
              "2,\"Bob \"\"B\"\"\",6,7.25,\"'=1+1\"\n"
              "2,\"\",3725.5,3727,\"'@mention, \"\"quoted\"\"\"\n"
              "1,\"佐藤\",3800,3801,\"制御\x01文字 <&> 終わり\"\n");
    // One row per segment: text_id runs on across transcriptions, start and end count from the
    // transcription's start, and global_start is session time. A missing speaker becomes -1 with
    // an empty name and probability 0. Only the beginning is compared, so the control-character
    // row is not checked here.
    const std::string develop = exported_text(DEVELOP_CSV);
    EXPECT_TRUE(develop.starts_with(
        "data_id,device_id,text_id,text,speaker_id,speaker_name,speaker_prob,start,end,"
        "global_start,speaker_embedding\n"
        "1,1,1,\"こんにちは\",1,\"佐藤\",0.75,0,1.5,0,\"\"\n"
        "1,1,2,\"世界\",1,\"佐藤\",0.75,1.5,3,1.5,\"\"\n"
        "2,1,3,\"続きです。\",1,\"佐藤\",0.75,0,1.5,3.5,\"\"\n"
        "3,2,4,\"'=1+1\",2,\"Bob \"\"B\"\"\",0.75,0,1.25,6,\"\"\n"
        "4,2,5,\"'@mention, \"\"quoted\"\"\",-1,\"\",0,0,1.5,3725.5,\"\"\n"))
        << develop;
}

TEST_F(MeetingExportTest, TheWorkbookReadsBackInLibreOffice) {
    // LibreOffice reads the workbook back: text cells come quoted, numbers bare, so the
    // formula-like texts stayed text.
    const fs::path workbook = exported(XLSX, "会議.xlsx");
    // Unlike the CSV, the workbook needs no apostrophe, as its cells carry a type. XML 1.0 cannot
    // hold the control character as it is, so its return here shows that it was stored in escaped
    // form. The unassigned speaker is an empty cell.
    EXPECT_EQ(office_convert(workbook, "csv", folder_.path()),
              "\"デバイス\",\"話者\",\"開始時間\",\"終了時間\",\"テキスト\"\n"
              "1,\"佐藤\",0,3,\"こんにちは世界\"\n"
              "1,\"佐藤\",3.5,5,\"続きです。\"\n"
              "2,\"Bob \"\"B\"\"\",6,7.25,\"=1+1\"\n"
              "2,,3725.5,3727,\"@mention, \"\"quoted\"\"\"\n"
              "1,\"佐藤\",3800,3801,\"制御\x01文字 <&> 終わり\"\n");
    const std::string sheet = zip_member(workbook, "xl/worksheets/sheet1.xml");
    pugi::xml_document sheet_xml;
    ASSERT_TRUE(sheet_xml.load_buffer(sheet.data(), sheet.size()));
    const pugi::xml_node worksheet = sheet_xml.child("worksheet");
    // The filter spans the header and five transcriptions, rows 1 to 6, over five columns.
    EXPECT_STREQ(worksheet.child("autoFilter").attribute("ref").value(), "A1:E6");
    // The header cells carry the bold, filled format; data cells none.
    for (pugi::xml_node row : worksheet.child("sheetData").children("row")) {
        const bool header = std::string_view(row.attribute("r").value()) == "1";
        for (pugi::xml_node cell : row.children("c")) {
            // A missing pugixml attribute converts to false, so this tests whether a cell has a
            // style at all, not which one.
            EXPECT_EQ(static_cast<bool>(cell.attribute("s")), header)
                << cell.attribute("r").value();
        }
    }
    // Each column element is reduced to "first-last:width" to compare them in one step.
    std::vector<std::string> widths;
    for (pugi::xml_node col : worksheet.child("cols").children("col")) {
        widths.push_back(std::string(col.attribute("min").value()) + "-" +
                         col.attribute("max").value() + ":" + col.attribute("width").value());
    }
    // A width of w characters is stored with the cell padding added.
    EXPECT_EQ(widths,
              (std::vector<std::string>{"1-1:15.7109375", "2-2:15.7109375", "3-3:15.7109375",
                                        "4-4:15.7109375", "5-5:60.7109375"}));
    // Cells refer to their style by index only; the grey fill and the bold font themselves are
    // defined in this separate member.
    const std::string styles = zip_member(workbook, "xl/styles.xml");
    EXPECT_NE(styles.find(R"(<patternFill patternType="solid"><fgColor rgb="FFE0E0E0"/>)"),
              std::string::npos)
        << styles;
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
    EXPECT_NE(zip_member(workbook, "xl/workbook.xml").find(R"(<sheet name="Sheet1")"),
              std::string::npos);
}

TEST_F(MeetingExportTest, TheDocumentReadsBackInLibreOffice) {
    // The control character is left out, "<&>" kept as text.
    const fs::path document = exported(DOCX, "会議.docx");
    // The document does not merge neighbours: the first speaker's second transcription keeps its
    // own paragraph at 00:00:03, cut from 3.5. A blank paragraph follows each entry, an unassigned
    // speaker is written as 不明, and formula-like text gets no apostrophe.
    const std::vector<std::string> body = {
        "文字起こし",
        "",
        "[00:00:00] 佐藤: こんにちは世界",
        "",
        "[00:00:03] 佐藤: 続きです。",
        "",
        "[00:00:06] Bob \"B\": =1+1",
        "",
        "[01:02:05] 不明: @mention, \"quoted\"",
        "",
        "[01:03:20] 佐藤: 制御文字 <&> 終わり",
        "",
    };
    EXPECT_EQ(document_lines_without_date(document), body);
    // The converted text may begin with a UTF-8 byte order mark, which is no part of the document
    // and would spoil the comparison.
    std::string converted = office_convert(document, "txt", folder_.path());
    if (converted.starts_with("\xEF\xBB\xBF")) {
        converted.erase(0, 3);
    }
    std::string expected_text;
    // Puts the date line back between title and first blank line, where `body` lacks it. It is
    // taken from the document itself, because its value changes from run to run.
    for (std::size_t i = 0; i < body.size(); ++i) {
        expected_text += (i == 1 ? docx_lines(document)[1] + "\n" : "") + body[i] + "\n";
    }
    EXPECT_EQ(converted, expected_text);
    // Runs show the formatting that plain lines lose. Word counts font sizes in half points, so 28
    // is 14 points. Index 3 is the first entry, after title, date and blank line; its label is
    // bold and the spoken text is a separate plain run.
    const std::vector<ReadParagraph> paragraphs = docx_paragraphs(document);
    EXPECT_EQ(paragraphs[0].runs,
              (std::vector<ReadRun>{
                  {.text = "文字起こし", .bold = true, .size = 28, .complex_size = 28}}));
    EXPECT_EQ(paragraphs[3].runs, (std::vector<ReadRun>{{.text = "[00:00:00] 佐藤: ", .bold = true},
                                                        {.text = "こんにちは世界"}}));
}

// The edge cases, each on a fresh session, in the formats where they show.
TEST(TranscriptExportEdgeTest, EdgeCasesInEachFormat) {
    // An unset field means that the format is not compared for this case. An empty string is a
    // real expectation: the empty session must give an empty text file.
    struct Expected {
        std::optional<std::string> text;  // with all three labels
        std::optional<std::string> csv;
        std::optional<std::string> develop;
        std::optional<std::vector<std::string>> document;  // without the date line
    };
    const std::string csv_header = "device,speaker,start,end,text\n";
    const std::string develop_header =
        "data_id,device_id,text_id,text,speaker_id,speaker_name,speaker_prob,start,end,"
        "global_start,speaker_embedding\n";
    const std::string long_text(2500, 'x');
    struct Case {
        std::string name;
        std::function<void(ExportSession&)> fill;
        Expected expected;
    };
    // Each case names itself, fills a session and lists what comes out. The empty session shows
    // that both CSV kinds still write their header and the document its title.
    const std::vector<Case> cases = {
        {"empty session",
         [](ExportSession&) {},
         {"", csv_header, develop_header, std::vector<std::string>{"文字起こし", ""}}},
        {"manual texts",
         [](ExportSession& t) {
             t.speaker(1, "A");
             const std::int64_t id =
                 t.add(1, 1, {{"one", 0.0, 1.0}, {"two", 1.0, 2.0}, {"three", 2.0, 3.0}},
                       Language::English);
             // Two edits are stored and the one added last wins, although its language differs
             // from the transcription's. It stands for the three segments together, so its time
             // span is theirs, 0 to 3.
             t.manual(id, "older edit", Language::English);
             t.manual(id, "手直し", Language::Japanese);
         },
         {"[A][00:00:00-00:00:03]手直し\n", csv_header + "1,\"A\",0,3,\"手直し\"\n",
          develop_header + "1,1,1,\"one\",1,\"A\",0.75,0,1,0,\"\"\n"
                           "1,1,2,\"two\",1,\"A\",0.75,1,2,1,\"\"\n"
                           "1,1,3,\"three\",1,\"A\",0.75,2,3,2,\"\"\n",
          std::vector<std::string>{"文字起こし", "", "[00:00:00] A: 手直し", ""}}},
        {"removed speaker",
         [](ExportSession& t) {
             t.speaker(5, "消える");
             t.add(1, 5, {{"残る", 0.0, 1.0}});
             // Deleting the row by SQL leaves the transcription pointing at speaker 5, whereas
             // `delete_speaker` would remove its probabilities as well. The text export then drops
             // the name label entirely instead of writing " - ", and the developer CSV keeps the
             // id 5 with an empty name.
             ok(t.instance_.connection().execute("DELETE FROM speakers WHERE id = 5"));
         },
         {"[00:00:00-00:00:01]残る\n", csv_header + "1,\"\",0,1,\"残る\"\n",
          develop_header + "1,1,1,\"残る\",5,\"\",0.75,0,1,0,\"\"\n",
          std::vector<std::string>{"文字起こし", "", "[00:00:00] 不明: 残る", ""}}},
        {"no speaker",
         [](ExportSession& t) {
             t.add(3, std::nullopt, {{"誰か", 0.0, 1.0}});
         },
         {"[ - ][00:00:00-00:00:01]誰か\n", csv_header + "3,\"\",0,1,\"誰か\"\n",
          develop_header + "1,3,1,\"誰か\",-1,\"\",0,0,1,0,\"\"\n", std::nullopt}},
        // A recogniser's 32-bit time is written as that float's shortest decimal, a time
        // that is no float as the double's own.
        {"times widened from 32-bit floats",
         [](ExportSession& t) {
             // 0.68f widened to double is about 0.680000007, yet must be written as 0.68. One and
             // a third has no exact float, so it keeps the 17 digits of the double.
             t.add(3, std::nullopt, {{"short", static_cast<double>(0.68f), 1.0 + 1.0 / 3.0}});
         },
         {std::nullopt, csv_header + "3,\"\",0.68,1.3333333333333333,\"short\"\n", std::nullopt,
          std::nullopt}},
        {"2,500 characters without white space",
         [&](ExportSession& t) {
             // With no white space to break at, a line ends after 1001 characters: 2500 = 1001 +
             // 1001 + 498.
             t.add(1, std::nullopt, {{long_text, 0.0, 1.0}});
         },
         {"[ - ][00:00:00-00:00:01]" + long_text.substr(0, 1001) + "\n" +
              long_text.substr(0, 1001) + "\n" + long_text.substr(0, 498) + "\n",
          std::nullopt, std::nullopt, std::nullopt}},
        {"3725.9 seconds",
         [](ExportSession& t) {
             t.speaker(1, "A");
             // Clock times are cut, not rounded: 3725.9 stays 01:02:05. Hours may take three
             // digits: 363599.99 is 100 hours and 3599.99 seconds, so 100:59:59.
             t.add(1, 1, {{"遅い", 3725.9, 3726.5}, {"発言", 3726.5, 363599.99}});
         },
         {"[A][01:02:05-100:59:59]遅い発言\n", std::nullopt, std::nullopt,
          std::vector<std::string>{"文字起こし", "", "[01:02:05] A: 遅い発言", ""}}},
        {"formula-like cells",
         [](ExportSession& t) {
             // The apostrophe guard covers speaker names as well as texts, and looks at the first
             // character only: "@bob" gets it, "a=b" does not.
             t.speaker(1, "@bob");
             t.speaker(2, "a=b");
             t.add(1, 1, {{"+1", 0.0, 1.0}}, Language::English);
             t.add(1, 2, {{"-2", 2.0, 3.0}}, Language::English);
         },
         {std::nullopt, csv_header + "1,\"'@bob\",0,1,\"'+1\"\n1,\"a=b\",2,3,\"'-2\"\n",
          develop_header + "1,1,1,\"'+1\",1,\"'@bob\",0.75,0,1,0,\"\"\n"
                           "2,1,2,\"'-2\",2,\"a=b\",0.75,0,1,2,\"\"\n",
          std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database per case makes the ids start at 1 again, which the expected developer
        // rows rely on.
        ExportSession t;
        c.fill(t);
        if (c.expected.text) {
            EXPECT_EQ(t.exported_text(text_config(true, true, true)), *c.expected.text);
        }
        if (c.expected.csv) {
            EXPECT_EQ(t.exported_text(CSV), *c.expected.csv);
        }
        if (c.expected.develop) {
            EXPECT_EQ(t.exported_text(DEVELOP_CSV), *c.expected.develop);
        }
        if (c.expected.document) {
            EXPECT_EQ(document_lines_without_date(t.exported(DOCX, "out.docx")),
                      *c.expected.document);
        }
    }
}

// With no data row the filter shrinks to the header, A1:E1, and must still be there.
TEST_F(TranscriptExportTest, AnEmptyWorkbookHoldsTheHeaderWithItsFilter) {
    const std::string sheet = zip_member(exported(XLSX, "empty.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find(R"(<autoFilter ref="A1:E1"/>)"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find(R"(<row r="2")"), std::string::npos);
}

TEST_F(TranscriptExportTest, DeveloperCsvWritesTheStoredVoice) {
    // The values cover a plain fraction, a negative number and one so small that general
    // formatting would use an exponent; the CSV has to write it as 0.00000003.
    std::vector<float> voice(256, 0.0f);
    voice[0] = 0.1f;
    voice[1] = -1.5f;
    voice[2] = 3e-8f;
    add(1, std::nullopt, {{"声", 0.0, 2.0}}, Language::Japanese, voice);
    const std::string develop = exported_text(DEVELOP_CSV);
    // The search hits the comma before the opening quote, so adding 2 skips both. The embedding is
    // the last column of the only row, so the file's last quote closes it. 256 values are then
    // parted by 255 commas.
    const std::size_t embedding = develop.find(",\"0.1,-1.5,0.00000003,0,0,");
    ASSERT_NE(embedding, std::string::npos) << develop;
    const std::string field = develop.substr(embedding + 2, develop.rfind('"') - embedding - 2);
    EXPECT_EQ(std::count(field.begin(), field.end(), ','), 255);
}

TEST_F(TranscriptExportTest, TooLongACellIsAClearWorkbookError) {
    // Excel allows 32,767 characters in a cell. The export must report this limit by its number
    // instead of cutting the text.
    add(1, std::nullopt, {{std::string(40000, 'y'), 0.0, 1.0}});
    const fs::path path = folder_.path() / "long.xlsx";
    write_file(path, "old");
    const Result<void> written = instance_.export_transcript(path, XLSX);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().to_string().find("32,767"), std::string::npos)
        << written.error().to_string();
    EXPECT_EQ(read_file(path), "old");
}

// One configuration for each format, so that the failure tests go through every writer.
std::vector<TranscriptExportConfig> all_formats() {
    return {text_config(true, true, true), CSV, DEVELOP_CSV, XLSX, DOCX};
}

// Looks for leftovers of an unfinished export, directly in the folder and not in subfolders.
void expect_no_temporary_files(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

TEST_F(TranscriptExportTest, AFailedReadLeavesTheOldFileAsItWas) {
    add(1, std::nullopt, {{"text", 0.0, 1.0}});
    // The transcription is stored first; dropping the table afterwards makes the export's reading
    // fail, before there is anything complete to write.
    ok(instance_.connection().execute("DROP TABLE speakers"));
    const fs::path path = folder_.path() / "kept.out";
    write_file(path, "old");
    for (const TranscriptExportConfig& config : all_formats()) {
        EXPECT_FALSE(instance_.export_transcript(path, config).has_value());
        EXPECT_EQ(read_file(path), "old");
    }
    expect_no_temporary_files(folder_.path());
}

// A file-size limit in a child process makes every write beyond 4 KiB fail, as a full or
// read-only disk would: each format reports the error and the old file stays.
TEST_F(TranscriptExportTest, AFailedWriteLeavesTheOldFileAsItWas) {
    // Letters that do not compress, so the zipped formats exceed the limit too.
    std::string letters;
    // A fixed seed gives the same letters on each run. The state wraps at 32 bits and its top byte
    // picks the letter: the first state is 1015568748, its top byte 60, and 60 % 26 = 8 gives 'i'.
    // 20,000 letters stay below the cell limit, so the workbook fails on writing and not on
    // length.
    std::uint32_t state = 1;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        letters += static_cast<char>('a' + (state >> 24) % 26);
    }
    add(1, std::nullopt, {{letters, 0.0, 1.0}});
    const fs::path path = folder_.path() / "kept.out";
    write_file(path, "old");
    const std::vector<TranscriptExportConfig> formats = all_formats();
    // The limit holds for the whole process, and a lowered hard limit cannot be raised again
    // without privileges, so it is set in a child only.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process at the first write past the limit. When it is
        // ignored, the write returns an error that the export can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
        // A failed expectation in the child would not reach the parent, so the passes are counted
        // and returned as the exit status. If the limit cannot be set, the count stays 0 and the
        // parent's check fails. `_exit` skips destructors, which would otherwise tidy away the
        // folder the parent still needs.
        int failed_as_expected = 0;
        if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
            for (const TranscriptExportConfig& config : formats) {
                failed_as_expected += !instance_.export_transcript(path, config).has_value() &&
                                      read_file(path) == "old";
            }
        }
        ::_exit(failed_as_expected);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Rules out a child killed by a signal, which has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(formats.size()));
    EXPECT_EQ(read_file(path), "old");
    expect_no_temporary_files(folder_.path());
}

TEST(LineWrapTest, LinesBreakAtTheLastWhiteSpaceOrAfter1001Characters) {
    const std::string a1000(1000, 'a');
    // A line holds at most 1001 characters, and the white space broken at turns into the line
    // break. White space before an existing break is dropped, but at the very end it stays. In the
    // fifth case the break at the leading space leaves 1001 characters, a full line that gets its
    // own break. In the last, a full line's break and the text's own make a blank line.
    const struct {
        std::string text;
        std::string wrapped;
    } cases[] = {
        {"short  \nline  ", "short\nline  "},
        {a1000 + " b", a1000 + "\nb"},
        {"ab cd" + std::string(996, 'e') + "f", "ab\ncd" + std::string(996, 'e') + "f"},
        {"ab\u3000" + std::string(998, 'e') + "fg", "ab\n" + std::string(998, 'e') + "fg"},
        {" " + std::string(1000, 'q') + "r", "\n" + std::string(1000, 'q') + "r\n"},
        {std::string(1001, 'x') + "\n" + "y", std::string(1001, 'x') + "\n\ny"},
    };
    for (const auto& c : cases) {
        std::string out;
        write_wrapped_text(out, c.text);
        EXPECT_EQ(out, c.wrapped) << c.text.substr(0, 12);
    }
    // Counts are in characters, not bytes: the ideographic space takes three bytes in UTF-8 but
    // counts as one and is white space. The position is counted from 0.
    EXPECT_EQ(line_wrap_state("a b\u3000c").characters, 5u);
    EXPECT_EQ(line_wrap_state("a b\u3000c").last_white_space, 3u);
    EXPECT_EQ(text_clock(3725.9), "01:02:05");
    EXPECT_EQ(text_clock(360000.0), "100:00:00");
}

}  // namespace
}  // namespace razuvod::engine
