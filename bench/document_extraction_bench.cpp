// The retrieval library's document reading beside the command-line tools of the same job: the
// text of two generated 200-page PDFs (tests/fixtures/make_documents.py), one with a string per
// page and one with its words set apart as typesetting programs do, beside pdftotext, and a
// 50 MB Shift_JIS text file beside ICU's detector over the whole input followed by iconv's
// conversion, and beside the iconv tool alone. Both sides read the same file from the page cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/ucsdet.h>

#include "rag/ingest/pdf_text_extraction.hpp"
#include "rag/ingest/text_file_decoding.hpp"
#include "test_paths.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path PDF_200_PAGES = fs::path(RAZUVOD_FIXTURES_DIR) / "documents/pages_200.pdf";
// Every word its own TJ element, set apart by a displacement, every line moved down by Td.
const fs::path PDF_200_TYPESET = fs::path(RAZUVOD_FIXTURES_DIR) / "documents/pages_200_typeset.pdf";
constexpr std::size_t SHIFT_JIS_BYTES = 50'000'000;
// "日本語のテキストです。会議の議事録を検索します。" and a line break, in Shift_JIS.
constexpr std::string_view SHIFT_JIS_LINE =
    "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42"
    "\x89\xEF\x8B\x63\x82\xCC\x8B\x63\x8E\x96\x98\x5E\x82\xF0\x8C\x9F\x8D\xF5\x82\xB5\x82\xDC"
    "\x82\xB7\x81\x42\x0D\x0A";

const fs::path& shift_jis_file() {
    static razuvod::test_support::TempDir dir("rz_document_bench");
    static const fs::path path = [] {
        fs::path file = dir.path() / "minutes.txt";
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written + SHIFT_JIS_LINE.size() <= SHIFT_JIS_BYTES;
             written += SHIFT_JIS_LINE.size()) {
            out.write(SHIFT_JIS_LINE.data(), static_cast<std::streamsize>(SHIFT_JIS_LINE.size()));
        }
        if (!out) {
            std::abort();
        }
        return file;
    }();
    return path;
}

// Runs the tool with its output thrown away; false when it cannot start or fails.
bool run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    const bool ok = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                    ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

void extract_200_pages(benchmark::State& state, const fs::path& file) {
    for (auto _ : state) {
        auto pages = razuvod::rag::extract_pdf_pages(file);
        if (!pages || pages->size() != 200) {
            state.SkipWithError("extract_pdf_pages did not give 200 pages");
            return;
        }
        benchmark::DoNotOptimize(pages);
    }
}

void pdftotext_200_pages(benchmark::State& state, const fs::path& file) {
    for (auto _ : state) {
        if (!run_tool({"/usr/bin/pdftotext", file.string(), "-"})) {
            state.SkipWithError("pdftotext failed");
            return;
        }
    }
}

void BM_ExtractPdfPages200(benchmark::State& state) {
    extract_200_pages(state, PDF_200_PAGES);
}

void BM_PdftotextTool200(benchmark::State& state) {
    pdftotext_200_pages(state, PDF_200_PAGES);
}

void BM_ExtractPdfPagesTypeset200(benchmark::State& state) {
    extract_200_pages(state, PDF_200_TYPESET);
}

void BM_PdftotextToolTypeset200(benchmark::State& state) {
    pdftotext_200_pages(state, PDF_200_TYPESET);
}

void BM_ReadShiftJis50MB(benchmark::State& state) {
    const fs::path& file = shift_jis_file();
    for (auto _ : state) {
        auto decoded = razuvod::rag::read_text_file_with_encoding(file);
        if (!decoded || decoded->label != "Shift_JIS") {
            state.SkipWithError("the file was not read as Shift_JIS");
            return;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SHIFT_JIS_BYTES));
}

void BM_IconvTool50MB(benchmark::State& state) {
    const fs::path& file = shift_jis_file();
    for (auto _ : state) {
        if (!run_tool({"/usr/bin/iconv", "-f", "SHIFT_JIS", "-t", "UTF-8", file.string()})) {
            state.SkipWithError("iconv failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SHIFT_JIS_BYTES));
}

// The whole file read into memory.
std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(fs::file_size(file), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// ICU's guess over every byte, as the decoding sees the whole input.
std::string detected_encoding(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&status);
    ucsdet_setText(detector, bytes.data(), static_cast<std::int32_t>(bytes.size()), &status);
    const UCharsetMatch* match = ucsdet_detect(detector, &status);
    std::string name =
        U_SUCCESS(status) && match != nullptr ? ucsdet_getName(match, &status) : std::string();
    ucsdet_close(detector);
    return U_SUCCESS(status) ? name : std::string();
}

// iconv's conversion of the whole input into one UTF-8 buffer; false on a conversion error.
bool iconv_to_utf8(const char* from, std::string_view bytes, std::string& out) {
    iconv_t converter = iconv_open("UTF-8", from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    out.resize(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* written = out.data();
    std::size_t out_left = out.size();
    const bool converted =
        iconv(converter, &in, &in_left, &written, &out_left) != static_cast<std::size_t>(-1);
    out.resize(out.size() - out_left);
    iconv_close(converter);
    return converted && in_left == 0;
}

// The least the decoding of an unmarked Shift_JIS file does: read it, run the detector once
// over the whole input and convert with the encoding it names.
void BM_IcuDetectThenIconv50MB(benchmark::State& state) {
    const fs::path& file = shift_jis_file();
    std::string text;
    for (auto _ : state) {
        const std::string bytes = read_whole(file);
        if (detected_encoding(bytes) != "Shift_JIS" || !iconv_to_utf8("SHIFT_JIS", bytes, text)) {
            state.SkipWithError("the file was not detected and converted as Shift_JIS");
            return;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SHIFT_JIS_BYTES));
}

}  // namespace

BENCHMARK(BM_ExtractPdfPages200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdftotextTool200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractPdfPagesTypeset200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdftotextToolTypeset200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadShiftJis50MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IconvTool50MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IcuDetectThenIconv50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
