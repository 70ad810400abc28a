// Reading and writing back 100,000 stored reference pointers (the JSON text kept with every
// indexed chunk) beside nlohmann::json parsing and dumping the same texts, in one run.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/read_text.hpp"
#include "json/writer.hpp"
#include "rag/types/reference_pointer.hpp"

namespace {

using namespace razuvod::rag;

// Both benchmarks also multiply their iteration count by this to report items, so the reported
// rate stays right if the size is changed here.
constexpr std::size_t POINTER_COUNT = 100'000;

// The texts of chunk references as an ingest writes them: text, PDF and DOCX spans of files,
// and transcript ranges and meeting-record sections.
std::vector<std::string> stored_texts() {
    std::vector<std::string> texts;
    texts.reserve(POINTER_COUNT);
    for (std::size_t i = 0; i < POINTER_COUNT; ++i) {
        // Offsets step by 800 and wrap every 400 indices: i = 399 gives 319,200 and i = 400 gives
        // 0 again, which bounds the number of digits in the text and PDF spans.
        const std::size_t start = (i % 400) * 800;
        ReferencePointer pointer;
        // The five shapes take turns, so each gets 20,000 of the 100,000 texts. The inner moduli
        // are multiples of 5, so each case sees only some remainders: in case 0, i % 40 yields
        // just 0, 5, ... 35.
        switch (i % 5) {
            case 0:
                pointer = {source::File{static_cast<std::int64_t>(i % 40), "notes.md",
                                        "/home/user/docs/notes.md", "text/markdown"},
                           locator::TextSpan{start, start + 800}};
                break;
            case 1:
                pointer = {source::File{std::nullopt, "仕様書.pdf", "/home/user/docs/仕様書.pdf",
                                        "application/pdf"},
                           locator::PdfPageTextSpan{i % 90 + 1, start, start + 800}};
                break;
            case 2:
                pointer = {
                    source::File{3, "report.docx", "/home/user/docs/report.docx", std::nullopt},
                    locator::DocxParagraphTextSpan{i % 60 + 1, 0, 640}};
                break;
            case 3:
                pointer = {source::Transcript{"2b1f0c9e-" + std::to_string(i), "週次定例",
                                              "/home/user/rec/session.m4a"},
                           locator::TranscriptSegmentRange{std::to_string(i), std::to_string(i + 8),
                                                           i * 1000, i * 1000 + 45000}};
                break;
            default:
                pointer = {source::MeetingRecord{"mr-" + std::to_string(i), std::nullopt, "議事録"},
                           locator::MeetingRecordSection{"decisions", "決定事項"}};
        }
        std::string text;
        razuvod::json::Writer writer(text);
        write_json(writer, pointer);
        // The writer fills `text` through the reference it was given, so the move has to come
        // after write_json.
        texts.push_back(std::move(text));
    }
    return texts;
}

const std::vector<std::string>& texts() {
    // Built on the first call and kept for the process, so both benchmarks read identical input.
    static const std::vector<std::string> all = stored_texts();
    return all;
}

void BM_ReadWriteReferencePointers(benchmark::State& state) {
    // Fetched ahead of the timed loop, which keeps the building of the texts out of the
    // measurement.
    const auto& all = texts();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string& text : all) {
            const auto pointer = razuvod::json::read_text<ReferencePointer>(text);
            // A new string for each text makes this side pay for its output buffer every time, as
            // dump() does by returning a new string.
            std::string written;
            razuvod::json::Writer writer(written);
            write_json(writer, *pointer);
            bytes += written.size();
        }
        // Consuming the byte total keeps the compiler from discarding the work that produced it.
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(POINTER_COUNT));
}
// The fixed count of 3 passes handles 300,000 pointers; the nlohmann benchmark must use the same
// count to stay comparable.
BENCHMARK(BM_ReadWriteReferencePointers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NlohmannParseDump(benchmark::State& state) {
    const auto& all = texts();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string& text : all) {
            // The tree is generic, with no conversion to ReferencePointer, and its destruction at
            // the end of each turn is timed too.
            const nlohmann::json tree = nlohmann::json::parse(text);
            bytes += tree.dump().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(POINTER_COUNT));
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
