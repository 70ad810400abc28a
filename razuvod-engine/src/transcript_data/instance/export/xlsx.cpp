// The transcript export as a workbook.

#include <xlsxwriter.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error_stack/intake.hpp"
#include "file/replacement_file.hpp"
#include "transcript_data/instance/export/transcriptions_for_export.hpp"
#include "transcript_data/instance/export/xlsx_error.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

// Indexed by SheetColumn, as COLUMN_WIDTHS is: a new column needs an entry in both arrays at its
// enumerator's place.
constexpr std::array<std::string_view, 5> HEADER = {"デバイス", "話者", "開始時間", "終了時間",
                                                    "テキスト"};
constexpr std::array<double, 5> COLUMN_WIDTHS = {15, 15, 15, 15, 60};
constexpr lxw_color_t HEADER_FILL = 0xE0E0E0;

// Zero-based sheet columns, DEVICE 0 to TEXT 4. The header loop and the autofilter run from DEVICE
// to TEXT, so these two must stay first and last.
enum SheetColumn : lxw_col_t { DEVICE, SPEAKER, START, END, TEXT };

// Keeps the name of the libxlsxwriter call with its code, so that the error tells which step
// failed.
Result<void> check(lxw_error code, const char* operation) {
    if (code != LXW_NO_ERROR) {
        return std::unexpected(to_error_stack(XlsxWriterError(operation, code)));
    }
    return {};
}

// A workbook being built. It is written to its file when closed; one dropped unclosed is
// closed then, its outcome ignored.
class Workbook {
  public:
    explicit Workbook(lxw_workbook* workbook) : workbook_(workbook) {}
    // A copy would hold the same pointer and close it a second time.
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    ~Workbook() {
        if (workbook_ != nullptr) {
            workbook_close(workbook_);
        }
    }

    lxw_workbook* get() const { return workbook_; }

    Result<void> close() {
        // The pointer is cleared before the call: workbook_close frees the workbook even when it
        // fails, and the destructor must not close it again.
        return check(workbook_close(std::exchange(workbook_, nullptr)), "workbook_close");
    }

  private:
    lxw_workbook* workbook_;
};

Result<void> write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column,
                        std::string_view text, lxw_format* format = nullptr) {
    // libxlsxwriter takes C strings: the text stops at a NUL character.
    const std::string value(text);
    // An empty text without a format writes no cell and is no error. A text over Excel's 32,767
    // characters fails, and the whole export with it.
    return check(worksheet_write_string(sheet, row, column, value.c_str(), format),
                 "worksheet_write_string");
}

Result<void> write_number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, double value) {
    return check(worksheet_write_number(sheet, row, column, value, nullptr),
                 "worksheet_write_number");
}

// The format belongs to the workbook and is freed with it. workbook_add_format reports a failure
// by a null pointer alone, so the memory code is supplied here.
Result<lxw_format*> header_format(lxw_workbook* workbook) {
    lxw_format* format = workbook_add_format(workbook);
    if (format == nullptr) {
        return std::unexpected(
            to_error_stack(XlsxWriterError("workbook_add_format", LXW_ERROR_MEMORY_MALLOC_FAILED)));
    }
    format_set_bold(format);
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, HEADER_FILL);
    return format;
}

}  // namespace

Result<void> TranscriptInstance::export_to_xlsx(const std::filesystem::path& path, Location where) {
    const std::vector<SpeakerV1> speakers = RZ_TRY_AT(where, get_all_speakers());
    const std::vector<TranscriptDataV1> transcriptions =
        RZ_TRY_AT(where, transcriptions_for_export());

    ReplacementFile replacement = RZ_TRY_AT(where, ReplacementFile::create(path));
    // Declared after the replacement so that it is destroyed first: on an early return the
    // workbook is closed while the replacement still exists.
    Workbook workbook(workbook_new(replacement.path().c_str()));
    if (workbook.get() == nullptr) {
        return std::unexpected(
            to_error_stack(XlsxWriterError("workbook_new", LXW_ERROR_MEMORY_MALLOC_FAILED), where));
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
    if (sheet == nullptr) {
        return std::unexpected(to_error_stack(
            XlsxWriterError("workbook_add_worksheet", LXW_ERROR_MEMORY_MALLOC_FAILED), where));
    }
    lxw_format* header = RZ_TRY_AT(where, header_format(workbook.get()));
    for (lxw_col_t column = DEVICE; column <= TEXT; ++column) {
        RZ_TRY_AT(where, write_text(sheet, 0, column, HEADER[column], header));
        RZ_TRY_AT(where,
                  check(worksheet_set_column(sheet, column, column, COLUMN_WIDTHS[column], nullptr),
                        "worksheet_set_column"));
    }

    // Row 0 is the header. The row moves on only for a transcription with segments, so skipped
    // ones leave no blank rows, and it ends at the last row written, which the autofilter needs.
    lxw_row_t row = 0;
    for (const TranscriptDataV1& transcription : transcriptions) {
        if (transcription.transcript.empty()) {
            continue;
        }
        ++row;
        const ExportSpeaker speaker = export_speaker(transcription, speakers);
        RZ_TRY_AT(where,
                  write_number(sheet, row, DEVICE, static_cast<double>(transcription.device_id)));
        // An unassigned speaker and one no longer listed both have a null name and give an empty
        // cell.
        RZ_TRY_AT(where, write_text(sheet, row, SPEAKER,
                                    speaker.name != nullptr ? *speaker.name : std::string()));
        RZ_TRY_AT(where, write_number(sheet, row, START, transcription_start(transcription)));
        RZ_TRY_AT(where, write_number(sheet, row, END, transcription_end(transcription)));
        RZ_TRY_AT(where, write_text(sheet, row, TEXT, transcription.manuscript_text()));
    }
    // Without transcriptions the row is still 0 and the filter covers the header alone.
    RZ_TRY_AT(where,
              check(worksheet_autofilter(sheet, 0, DEVICE, row, TEXT), "worksheet_autofilter"));
    // libxlsxwriter writes the file in workbook_close, so the commit has to come after it; a
    // failed close returns before the commit.
    RZ_TRY_AT(where, workbook.close());
    return replacement.commit(where);
}

}  // namespace razuvod::engine
