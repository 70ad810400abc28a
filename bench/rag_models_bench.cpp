// The retrieval tokenizer, embedder and reranker beside their references: encode_ids beside
// libsentencepiece on the same Unigram model and 1 MB of text; embed of 16 texts beside a bare
// Session::run of the same rows; one query at the built-in framing [16, 512] (one real row, 15
// padding rows) beside the same row alone; that query through the model of the published form
// (open shapes: one row as long as the query) beside the built-in framing; a rerank of 16 hits
// of 200 characters at both framings. The networks are random ones of the built-in models'
// architecture and size, over the generated Japanese test tokenizer.
#include <benchmark/benchmark.h>

#include <sentencepiece_processor.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ort/session.hpp"
#include "ort/tensor.hpp"
#include "rag/built_in/built_in_models.hpp"
#include "rag/embedding/onnx_embedder.hpp"
#include "rag/reranker/onnx_reranker.hpp"
#include "rag/tokenizer/sentencepiece_tokenizer.hpp"
#include "test_paths.hpp"

namespace {

using namespace razuvod;       // NOLINT(google-build-using-namespace)
using namespace razuvod::rag;  // NOLINT(google-build-using-namespace)

const std::string MODELS = RZ_RAG_BENCH_MODELS_DIR;
// The Japanese Unigram model of the tests: about 117 tokens for 200 characters of meeting text.
const std::string TOKENIZER = RAZUVOD_FIXTURES_DIR "/sentencepiece_unigram.model";
// A chat question of 22 tokens.
constexpr std::string_view QUERY = "来期の予算について経理部は何と言っていましたか？";

// Lines of meeting talk, Japanese and English, about 1 MB in all.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> value = [] {
        const std::array<std::string_view, 4> sentences = {
            "今日の会議では来月の予定について話し合いましたが、結論は次回に持ち越しになりました。",
            "The team reviewed the budget and agreed to share the slides before Friday.",
            "担当者は資料を準備して関係者に共有することになっています。",
            "Please send the minutes of the meeting to everyone on the project.",
        };
        std::vector<std::string> out;
        std::size_t bytes = 0;
        for (std::size_t i = 0; bytes < (1U << 20); ++i) {
            std::string line =
                std::string(sentences[i % 4]) + " " + std::string(sentences[(i + 1) % 4]);
            bytes += line.size();
            out.push_back(std::move(line));
        }
        return out;
    }();
    return value;
}

template <class T>
T or_throw(Result<T> result) {
    if (!result)
        throw std::runtime_error(result.error().to_string());
    return *std::move(result);
}

void BM_EncodeIds(benchmark::State& state) {
    const auto tokenizer = or_throw(SentencePieceTokenizer::from_file(RZ_RAG_BENCH_TOKENIZER));
    for (auto _ : state) {
        std::size_t count = 0;
        for (const std::string& line : lines()) {
            count += or_throw(tokenizer.encode_ids(line, SIZE_MAX)).size();
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_EncodeIds)->Unit(benchmark::kMillisecond);

void BM_LibSentencePieceEncode(benchmark::State& state) {
    sentencepiece::SentencePieceProcessor processor;
    if (!processor.Load(RZ_RAG_BENCH_TOKENIZER).ok()) {
        state.SkipWithError("libsentencepiece cannot load the model");
        return;
    }
    std::vector<int> ids;
    for (auto _ : state) {
        std::size_t count = 0;
        for (const std::string& line : lines()) {
            processor.Encode(line, &ids).IgnoreError();
            count += ids.size();
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_LibSentencePieceEncode)->Unit(benchmark::kMillisecond);

// The embedder over the fixed-shape network (the built-in framing).
OnnxEmbedder& embedder() {
    static OnnxEmbedder value = or_throw(OnnxEmbedder::create(
        MODELS + "/rag_bench_fixed_embedder.onnx", TOKENIZER, BUILT_IN_EMBEDDER_SETTINGS));
    return value;
}

// The embedder over the network of the published form: open shapes, a vector per position.
OnnxEmbedder& open_embedder() {
    static OnnxEmbedder value = or_throw(OnnxEmbedder::create(
        MODELS + "/rag_bench_dynamic_embedder.onnx", TOKENIZER, BUILT_IN_EMBEDDER_SETTINGS));
    return value;
}

OnnxReranker& reranker(bool open_shapes) {
    const auto made = [](const char* file) {
        return or_throw(OnnxReranker::create(MODELS + "/" + file, TOKENIZER,
                                             BUILT_IN_RERANKER_SETTINGS,
                                             BUILT_IN_RERANKER_MODEL_SEQ));
    };
    static OnnxReranker fixed = made("rag_bench_fixed_reranker.onnx");
    static OnnxReranker open = made("rag_bench_dynamic_reranker.onnx");
    return open_shapes ? open : fixed;
}

// A session over a network of the benchmarks, on which bare rows run: the fixed-shape one takes
// only [16, 512], the open-shaped one (the same weights) any shape.
const ort::Session& session(bool open_shapes) {
    const auto made = [](const char* file) {
        auto opened =
            ort::Session::from_file(MODELS + "/" + file, {ort::GraphOptimization::Layout});
        if (!opened)
            throw std::runtime_error(opened.error().message());
        return *std::move(opened);
    };
    static const ort::Session fixed = made("rag_bench_fixed_embedder.onnx");
    static const ort::Session open = made("rag_bench_dynamic_embedder.onnx");
    return open_shapes ? open : fixed;
}

// The run of the rows' first `rows` rows alone on the session.
void run_rows(benchmark::State& state, const ort::Session& session, const TokenRows& all,
              std::size_t rows) {
    const std::size_t length = all.length();
    const std::vector<std::int64_t> ids(all.ids().begin(), all.ids().begin() + rows * length);
    const std::vector<std::int64_t> mask(all.mask().begin(), all.mask().begin() + rows * length);
    const std::array<std::int64_t, 2> shape = {static_cast<std::int64_t>(rows),
                                               static_cast<std::int64_t>(length)};
    for (auto _ : state) {
        auto ids_tensor = ort::Tensor::from_i64(ids, shape);
        auto mask_tensor = ort::Tensor::from_i64(mask, shape);
        auto outputs = session.run({{"input_ids", *ids_tensor}, {"attention_mask", *mask_tensor}});
        if (!outputs) {
            state.SkipWithError("the session run failed");
            return;
        }
        benchmark::DoNotOptimize(outputs->front().f32_values()->data());
    }
}

std::vector<std::string_view> sixteen_texts() {
    return {lines().begin(), lines().begin() + 16};
}

void BM_Embed16(benchmark::State& state) {
    const std::vector<std::string_view> texts = sixteen_texts();
    for (auto _ : state) {
        benchmark::DoNotOptimize(or_throw(embedder().embed(texts)).data());
    }
}
BENCHMARK(BM_Embed16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSessionRun16(benchmark::State& state) {
    run_rows(state, session(false), or_throw(embedder().encode_texts(sixteen_texts())), 16);
}
BENCHMARK(BM_BareSessionRun16)->Unit(benchmark::kMillisecond)->UseRealTime();

void embed_query(benchmark::State& state, OnnxEmbedder& model) {
    const std::vector<std::string_view> query = {QUERY};
    for (auto _ : state) {
        benchmark::DoNotOptimize(or_throw(model.embed(query)).data());
    }
}

void BM_EmbedQueryAtBuiltInFraming(benchmark::State& state) {
    embed_query(state, embedder());
}
BENCHMARK(BM_EmbedQueryAtBuiltInFraming)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbedQueryOpenShapes(benchmark::State& state) {
    embed_query(state, open_embedder());
}
BENCHMARK(BM_EmbedQueryOpenShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryRowAlone(benchmark::State& state) {
    const std::vector<std::string_view> query = {QUERY};
    // One row of [1, 512]: only the open-shaped network takes it.
    run_rows(state, session(true), or_throw(embedder().encode_texts(query)), 1);
}
BENCHMARK(BM_QueryRowAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// 16 hits of 200 characters of Japanese meeting text, each beginning elsewhere.
std::vector<Hit> sixteen_hits() {
    // Every character of these takes three bytes.
    const std::string talk =
        "今日の会議では来月の予定について話し合いましたが、結論は次回に持ち越しになりました。"
        "担当者は資料を準備して関係者に共有することになっています。";
    std::vector<Hit> hits;
    for (std::size_t i = 0; hits.size() < 16; ++i) {
        std::string text;
        while (text.size() < 3 * (200 + 3 * i)) {
            text += talk;
        }
        hits.push_back({.chunk_id = std::to_string(i), .text = text.substr(3 * 3 * i, 3 * 200)});
    }
    return hits;
}

void rerank_hits(benchmark::State& state, bool open_shapes) {
    const std::vector<Hit> hits = sixteen_hits();
    for (auto _ : state) {
        benchmark::DoNotOptimize(or_throw(reranker(open_shapes).rerank(QUERY, hits)).data());
    }
}

void BM_Rerank16AtBuiltInFraming(benchmark::State& state) {
    rerank_hits(state, false);
}
BENCHMARK(BM_Rerank16AtBuiltInFraming)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rerank16OpenShapes(benchmark::State& state) {
    rerank_hits(state, true);
}
BENCHMARK(BM_Rerank16OpenShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
