#include "rag/config/embedder_config.hpp"

#include "json/tagged_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

using namespace embedder;

// The members keep their snake_case names.
constexpr json::RenameRule MEMBER_KEYS = json::RenameRule::None;

constexpr auto ONNX_FORM = json::record_form<Onnx>(
    {.name = "Onnx", .docs = " ファイルで指定する ONNX 埋め込みモデル", .field_keys = MEMBER_KEYS},
    json::field("onnx_path", &Onnx::onnx_path, " ONNX モデルファイルのパス"),
    json::field("sp_model_path", &Onnx::sp_model_path,
                " トークナイザー（SentencePiece モデル）のパス"),
    json::field("max_len", &Onnx::max_len, " トークナイズ後の最大トークン数（超過分は切り詰め）"),
    json::field("pad_id", &Onnx::pad_id, " パディングトークンのID"),
    json::field("bos_id", &Onnx::bos_id, " 系列開始トークンのID"),
    json::field("eos_id", &Onnx::eos_id, " 系列終了トークンのID"),
    json::field("dim", &Onnx::dim, " 出力される埋め込みの次元"),
    json::field("batch", &Onnx::batch, " 取り込み時の埋め込みに使うバッチサイズ"));

constexpr auto BUILT_IN_FORM = json::record_form<BuiltInRuri30mStatV3>(
    {.name = "BuiltInRuri30mStatV3",
     .docs = " アプリに組み込まれた埋め込みモデル\n"
             " 既定パラメータ: max_len=512, pad=3, bos=1, eos=2, dim=256, batch=16"});

constexpr auto MOCK_FORM = json::record_form<Mock>(
    {.name = "Mock", .docs = " 動作確認・テスト用のハッシュ埋め込み", .field_keys = MEMBER_KEYS},
    json::field("dim", &Mock::dim, " 埋め込みの次元"),
    json::field("vocab", &Mock::vocab, " 入力テキストをハッシュする疑似語彙のサイズ"));

constexpr auto EMBEDDER_FORM = json::tagged_form<EmbedderConfig>(
    {.name = "EmbedderConfig", .module_path = RAG_CONFIG_MODULE, .docs = " 埋め込みの構成"},
    ONNX_FORM, BUILT_IN_FORM, MOCK_FORM);

}  // namespace

json::TypeDescription EmbedderConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<EMBEDDER_FORM>(catalogue);
}

void write_json(json::Writer& writer, const EmbedderConfig& config) {
    json::write_tagged<EMBEDDER_FORM>(writer, config);
}

json::ReadResult<EmbedderConfig> read_json(const json::Tree& value, json::As<EmbedderConfig>) {
    return json::read_tagged<EMBEDDER_FORM>(value);
}

void write_debug(std::string& out, const EmbedderConfig& config) {
    json::write_tagged_debug<EMBEDDER_FORM>(out, config);
}

}  // namespace razuvod::rag
