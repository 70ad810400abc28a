/*
 * Describes the reranker variant as constant form tables and hands them to the generic
 * tagged-object code. One form per alternative lists its members, and the combined form drives the
 * schema, the JSON writer, the JSON reader and the debug text alike. A member added to a struct
 * therefore stays out of all four until its form lists it.
 */
#include "rag/config/reranker_config.hpp"

#include "json/tagged_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// The members keep their snake_case names.
constexpr json::RenameRule RERANKER_MEMBER_KEYS = json::RenameRule::None;

// No members, so the tag is the whole content of the object.
constexpr auto NONE_FORM = json::record_form<reranker::None>(
    {.name = "None", .docs = " 再ランクしない（ヒットはスコア順のまま）"});

// The order of the fields matters: it is the order of the members after the tag in the array form,
// so moving one changes how such arrays are read. model_seq carries no omission options, so an
// absent value is written as null instead of being dropped.
constexpr auto RERANKER_ONNX_FORM = json::record_form<reranker::Onnx>(
    {.name = "Onnx",
     .docs = " ファイルで指定する ONNX クロスエンコーダー",
     .field_keys = RERANKER_MEMBER_KEYS},
    json::field("onnx_path", &reranker::Onnx::onnx_path, " ONNX モデルファイルのパス"),
    json::field("sp_model_path", &reranker::Onnx::sp_model_path,
                " トークナイザー（SentencePiece モデル）のパス"),
    json::field("max_len", &reranker::Onnx::max_len, " トークナイズ後の最大トークン数"),
    json::field("pad_id", &reranker::Onnx::pad_id, " パディングトークンのID"),
    json::field("bos_id", &reranker::Onnx::bos_id, " 系列開始トークンのID"),
    json::field("eos_id", &reranker::Onnx::eos_id, " 系列終了トークンのID"),
    json::field("dim", &reranker::Onnx::dim, " モデル内部表現の次元"),
    json::field("batch", &reranker::Onnx::batch, " 推論のバッチサイズ"),
    json::field("model_seq", &reranker::Onnx::model_seq,
                " 入力長が可変のモデルに使う固定の系列長（必要なモデルでのみ指定）"),
    json::field("use_sigmoid", &reranker::Onnx::use_sigmoid,
                " true のとき出力にシグモイドを掛け、スコアを 0〜1 にする"));

// The parameters stand only in the description; none of them can be set through JSON.
constexpr auto RERANKER_BUILT_IN_FORM = json::record_form<reranker::BuiltInJapaneseXSmallV2Stat>(
    {.name = "BuiltInJapaneseXSmallV2Stat",
     .docs = " アプリに組み込まれた再ランカー\n"
             " 既定パラメータ: max_len=512, pad=3, bos=1, eos=2, dim=256, batch=16, "
             "use_sigmoid=false"});

// Lists the forms in the order of the variant's alternatives; keep the two in step.
constexpr auto RERANKER_FORM = json::tagged_form<RerankerConfig>(
    {.name = "RerankerConfig", .module_path = RAG_CONFIG_MODULE, .docs = " 再ランカーの構成"},
    NONE_FORM, RERANKER_ONNX_FORM, RERANKER_BUILT_IN_FORM);

}  // namespace

json::TypeDescription RerankerConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<RERANKER_FORM>(catalogue);
}

void write_json(json::Writer& writer, const RerankerConfig& config) {
    json::write_tagged<RERANKER_FORM>(writer, config);
}

json::ReadResult<RerankerConfig> read_json(const json::Tree& value, json::As<RerankerConfig>) {
    return json::read_tagged<RERANKER_FORM>(value);
}

void write_debug(std::string& out, const RerankerConfig& config) {
    json::write_tagged_debug<RERANKER_FORM>(out, config);
}

}  // namespace razuvod::rag
