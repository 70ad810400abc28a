// Text cleaning on a large recognised text: 1 MB of mixed Japanese and English with the
// faults recognisers produce (repeated phrases and sentences, punctuation runs, irregular
// white space, music symbols).

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "util/text_cleaning/cleaners.hpp"
#include "util/text_cleaning/sentences.hpp"

namespace {

// Builds one synthetic text and measures two separate passes over it, clean_for_whisper and
// split_sentences. The text is made on first use, before a timed loop begins, and both benchmarks
// then read the same string. Throughput is counted in bytes of input, not in characters or output.
constexpr std::size_t TEXT_BYTES = std::size_t{1} << 20;

constexpr std::array<std::string_view, 16> JAPANESE_PHRASES = {
    "今日の会議では",
    "来週の予定について",
    "確認しました",
    "そうですね",
    "予算の見直しが必要です",
    "資料を共有します",
    "ありがとうございます",
    "次の議題に移ります",
    "担当者を決めましょう",
    "えーと",
    "ちょっと待ってください",
    "問題ありません",
    "スケジュールが厳しいです",
    "了解しました",
    "詳しく説明します",
    "質問はありますか",
};
constexpr std::array<std::string_view, 16> ENGLISH_WORDS = {
    "the",      "meeting",  "budget", "release", "schedule", "we",     "should", "review",
    "customer", "feedback", "next",   "quarter", "design",   "update", "is",     "ready",
};
constexpr std::array<std::string_view, 8> ENDINGS = {"。", "、", "！", "？", ".", "!", "?", "\n"};

// Appends whole sentences until the size is reached, so the result usually ends a little past
// TEXT_BYTES. The fixed seed makes the text repeatable with the same standard library. Every pick
// advances the one generator, so adding, removing or reordering a call changes all the text after
// it.
std::string make_recognised_text() {
    std::mt19937 random(20240601);
    // Gives 0 to count - 1. The count must be at least 1, because 0 would wrap around in the
    // unsigned subtraction.
    const auto pick = [&](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    std::string text;
    text.reserve(TEXT_BYTES + 256);
    std::string sentence;
    while (text.size() < TEXT_BYTES) {
        sentence.clear();
        // pick(5) gives 0 to 4, hence two to six pieces.
        const std::size_t pieces = 2 + pick(5);
        for (std::size_t i = 0; i < pieces; ++i) {
            if (pick(2) == 0) {
                sentence += JAPANESE_PHRASES[pick(JAPANESE_PHRASES.size())];
            } else {
                sentence += ENGLISH_WORDS[pick(ENGLISH_WORDS.size())];
                // One English word in four is followed by a double space; Japanese phrases are
                // joined with none.
                sentence += pick(4) == 0 ? "  " : " ";
            }
        }
        // Each of the two faults has a chance of 1 in 20; the other 18 values add nothing.
        switch (pick(20)) {
            case 0:  // a phrase caught in a loop
                for (int copy = 0; copy < 4; ++copy) {
                    sentence += JAPANESE_PHRASES[2];
                }
                break;
            case 1:
                sentence += "♪";
                break;
            default:
                break;
        }
        const std::string_view ending = ENDINGS[pick(ENDINGS.size())];
        const std::size_t marks = pick(8) == 0 ? 3 : 1;  // sometimes "！！！"
        // The repeated ending can also be a newline, which then leaves blank lines.
        for (std::size_t i = 0; i < marks; ++i) {
            sentence += ending;
        }
        text += sentence;
        if (pick(10) == 0) {
            text += sentence;  // a sentence said twice
        }
        // U+3000 is the ideographic space, chosen one time in three.
        text += pick(3) == 0 ? "\u3000" : " ";
    }
    return text;
}

const std::string& recognised_text() {
    static const std::string text = make_recognised_text();
    return text;
}

void BM_CleanForWhisper(benchmark::State& state) {
    const std::string& text = recognised_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(razuvod::engine::clean_for_whisper(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CleanForWhisper)->Unit(benchmark::kMillisecond);

void BM_SplitSentences(benchmark::State& state) {
    const std::string& text = recognised_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(razuvod::engine::split_sentences(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitSentences)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
