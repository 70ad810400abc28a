/*
 * Lists the fields of the whole corpus configuration in one record form, from which its JSON,
 * debug text and catalogue entry are derived, and builds the configuration of a new corpus. Nested
 * settings such as the embedder and the stores bring their own forms from their own files.
 */
#include "rag/config/rag_config.hpp"

#include "json/record_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// The keys that are left out when absent, and so are defaulted for the front-end.
constexpr json::FieldOptions LEFT_OUT = {.defaulted = true, .omitted_when_absent = true};

// The order is part of the stored format: it sets the key order and the positions of the array
// form. Only the last four fields may be missing from an array; "queryAugment" is left out of
// objects too, but stands mid-list and keeps its place. "metadataStore" is defaulted yet not
// omitted, so an absent key is accepted while writing always states the store.
constexpr auto RAG_CONFIG_FORM = json::record_form<RagConfig>(
    {.name = "RagConfig",
     .module_path = RAG_CONFIG_MODULE,
     .docs = " RAG 全体の構成（モード/埋め込み/ストア/再ランク/チャンク等）"},
    json::field("mode", &RagConfig::mode, " 検索モード"),
    json::field("embedder", &RagConfig::embedder, " 埋め込みモデル"),
    json::field("vector_store", &RagConfig::vector_store, " ベクトルストア"),
    json::field("lexical_store", &RagConfig::lexical_store,
                " 全文検索ストア（hybrid でのみ使い、vectorOnly では無視する）"),
    json::field("metadata_store", &RagConfig::metadata_store,
                " インデックスした全アイテム・チャンクのテキストと参照情報を保持するストア",
                {.defaulted = true}),
    json::field("reranker", &RagConfig::reranker,
                " 融合後のヒットの再ランク（なければ再ランクしない）"),
    json::field("query_augment", &RagConfig::query_augment,
                " 仮の回答によるクエリ拡張（なければ拡張しない）", LEFT_OUT),
    json::field("chunker", &RagConfig::chunker, " ドキュメントのチャンク分割"),
    json::field("top_k", &RagConfig::top_k, " 件数を指定しない呼び出し元に返す既定のヒット数"),
    json::field("rrf_k", &RagConfig::rrf_k, " hybrid での RRF の定数 k（なければ 60）"),
    json::field("mmr_lambda", &RagConfig::mmr_lambda,
                " MMR による多様性選択の重み 0.0〜1.0（なければ選択しない）"),
    json::field("mmr_candidate_multiplier", &RagConfig::mmr_candidate_multiplier,
                " 多様性選択に渡す候補数が top_k の何倍か（なければ 3）"),
    json::field(
        "ingest_batch", &RagConfig::ingest_batch,
        " 取り込み時の埋め込みバッチサイズ（なければ埋め込みモデルの推奨値、それもなければ 64）"),
    json::field("ingest_streaming", &RagConfig::ingest_streaming,
                " ストリーミング取り込み: 各バッチを埋め込み直後にストアへ書き込む"),
    json::field("ingest_skip_existing", &RagConfig::ingest_skip_existing,
                " サイズと更新時刻が取り込み済みのものと同じファイルを飛ばす"),
    json::field("ingest_manifest_path", &RagConfig::ingest_manifest_path,
                " コーパスの取り込みマニフェストの保存先"),
    json::field("context_expansion", &RagConfig::context_expansion,
                " ヒットの親・周辺チャンクへの拡張（なければ拡張しない）", LEFT_OUT),
    json::field("conditional_rewrite", &RagConfig::conditional_rewrite,
                " 会話を踏まえた自己完結したクエリへの書き換え（なければ質問をそのまま使う）",
                LEFT_OUT),
    json::field("meeting_graph", &RagConfig::meeting_graph,
                " 議事録の要約から決定事項・アクションアイテム・期限を取り込み、検索時にヒットへ"
                "加える（なければどちらも行わない）",
                LEFT_OUT),
    json::field("history_concat", &RagConfig::history_concat,
                " 直近の会話をクエリに単純連結する（条件付き書き換えがクエリを作らないときだけ"
                "使う。なければ質問をそのまま使う）",
                LEFT_OUT));

}  // namespace

// Fields not set here keep their initialisers. With ingest_batch none, the embedder's batch size
// applies, 16 for the built-in model.
RagConfig RagConfig::defaults() {
    RagConfig config;
    config.mode = RagMode::Hybrid;
    config.embedder = embedder::BuiltInRuri30mStatV3{};
    // Must equal the embedding dimension of the embedder chosen above, which is 256 for the
    // built-in model.
    config.vector_store = vector_store::Memory{.dim = 256};
    config.lexical_store = lexical_store::FullText{.index_dir = "./rag_index/fulltext",
                                                   .lexical_mode = LexicalMode::SurfaceOnly};
    // Lies beside the index folder: the parent of "./rag_index/fulltext" plus "item_meta.sqlite",
    // the same place the legacy rule infers from a full-text store.
    config.metadata_store = default_metadata_store();
    config.reranker = reranker::BuiltInJapaneseXSmallV2Stat{};
    config.chunker = {.max_chars = 512, .overlap = 64, .strategy = ChunkerStrategy::Sentence};
    config.top_k = 5;
    config.rrf_k = 60;
    config.mmr_lambda = 0.7f;
    // With top_k 5, this lets 5 * 3 = 15 candidates into the diversity selection.
    config.mmr_candidate_multiplier = 3;
    config.ingest_streaming = false;
    config.ingest_skip_existing = true;
    config.ingest_manifest_path = "./rag_index/fulltext/rag_manifest.json";
    return config;
}

json::TypeDescription RagConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<RAG_CONFIG_FORM>(catalogue);
}

void write_json(json::Writer& writer, const RagConfig& config) {
    json::write_record<RAG_CONFIG_FORM>(writer, config);
}

// An absent "metadataStore" becomes the fixed default store here. Inferring it from the file's
// location needs the path, which only load_from_path has.
json::ReadResult<RagConfig> read_json(const json::Tree& value, json::As<RagConfig>) {
    return json::read_record<RAG_CONFIG_FORM>(value);
}

void write_debug(std::string& out, const RagConfig& config) {
    json::write_record_debug<RAG_CONFIG_FORM>(out, config);
}

}  // namespace razuvod::rag
