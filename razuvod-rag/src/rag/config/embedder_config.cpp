/*
 * Maps the embedder choice to and from JSON, debug text and the type catalogue, all through
 * compile-time forms. Each alternative has a record form listing its members, and the tagged form
 * joins the three under one tag. The four functions at the end only hand that tagged form to the
 * json templates, so a change to a form reaches reading, writing and the catalogue together.
 */
#include "rag/config/embedder_config.hpp"

#include "json/tagged_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// The members keep their snake_case names.
constexpr json::RenameRule EMBEDDER_MEMBER_KEYS = json::RenameRule::None;

// Field order matters: the array form carries the values by position after the tag. Both paths
// pass through as written, and joining them onto the corpus folder is the work of
// with_model_files_in.
constexpr auto EMBEDDER_ONNX_FORM = json::record_form<embedder::Onnx>(
    {.name = "Onnx",
     .docs = " ファイルで指定する ONNX 埋め込みモデル",
     .field_keys = EMBEDDER_MEMBER_KEYS},
    json::field("onnx_path", &embedder::Onnx::onnx_path, " ONNX モデルファイルのパス"),
    json::field("sp_model_path", &embedder::Onnx::sp_model_path,
                " トークナイザー（SentencePiece モデル）のパス"),
    json::field("max_len", &embedder::Onnx::max_len,
                " トークナイズ後の最大トークン数（超過分は切り詰め）"),
    json::field("pad_id", &embedder::Onnx::pad_id, " パディングトークンのID"),
    json::field("bos_id", &embedder::Onnx::bos_id, " 系列開始トークンのID"),
    json::field("eos_id", &embedder::Onnx::eos_id, " 系列終了トークンのID"),
    json::field("dim", &embedder::Onnx::dim, " 出力される埋め込みの次元"),
    json::field("batch", &embedder::Onnx::batch, " 取り込み時の埋め込みに使うバッチサイズ"));

// No members, so the object holds the tag alone. The parameters in the text are documentation and
// must be kept in step with the model by hand.
constexpr auto EMBEDDER_BUILT_IN_FORM = json::record_form<embedder::BuiltInRuri30mStatV3>(
    {.name = "BuiltInRuri30mStatV3",
     .docs = " アプリに組み込まれた埋め込みモデル\n"
             " 既定パラメータ: max_len=512, pad=3, bos=1, eos=2, dim=256, batch=16"});

// In array form, ["mock",8,1000] gives dim 8 and vocab 1000; swapping the two fields would swap
// their meaning.
constexpr auto MOCK_FORM = json::record_form<embedder::Mock>(
    {.name = "Mock",
     .docs = " 動作確認・テスト用のハッシュ埋め込み",
     .field_keys = EMBEDDER_MEMBER_KEYS},
    json::field("dim", &embedder::Mock::dim, " 埋め込みの次元"),
    json::field("vocab", &embedder::Mock::vocab, " 入力テキストをハッシュする疑似語彙のサイズ"));

constexpr auto EMBEDDER_FORM = json::tagged_form<EmbedderConfig>(
    {.name = "EmbedderConfig", .module_path = RAG_CONFIG_MODULE, .docs = " 埋め込みの構成"},
    EMBEDDER_ONNX_FORM, EMBEDDER_BUILT_IN_FORM, MOCK_FORM);

}  // namespace

json::TypeDescription EmbedderConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<EMBEDDER_FORM>(catalogue);
}

void write_json(json::Writer& writer, const EmbedderConfig& config) {
    json::write_tagged<EMBEDDER_FORM>(writer, config);
}

// The unnamed As argument carries no data; it selects this overload, since C++ cannot overload on
// the return type alone.
json::ReadResult<EmbedderConfig> read_json(const json::Tree& value, json::As<EmbedderConfig>) {
    return json::read_tagged<EMBEDDER_FORM>(value);
}

void write_debug(std::string& out, const EmbedderConfig& config) {
    json::write_tagged_debug<EMBEDDER_FORM>(out, config);
}

}  // namespace razuvod::rag
