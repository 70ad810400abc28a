/*
 * Checks the chunker settings and gives them and the strategy enumeration their JSON, debug and
 * type-catalogue forms. Two constant tables drive this: STRATEGY_FORM for the enumeration and
 * CHUNKER_FORM for the record, so reading, writing and the registered type follow the same names.
 * Reading does not call validate(); the code that cuts text must do so.
 */
#include "rag/chunker/chunker_config.hpp"

#include <fmt/format.h>

#include "json/record_form.hpp"
#include "json/unit_enum_form.hpp"
#include "rag/config/module_paths.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {
namespace {

// Indexed by the enumerator's numeric value: FixedSize is 0 and Sentence is 1. The entries must
// stay in the order of ChunkerStrategy, or names would be swapped in JSON and debug output.
constexpr json::UnitVariant STRATEGIES[] = {
    {"FixedSize", " 文字数で単純に分割する（オーバーラップ付き）。どんなテキストにも使える"},
    {"Sentence",
     " 句読点や改行で分割し、文をなるべく保つ。日本語などの自然言語テキスト向け（既定）"},
};

constexpr json::UnitEnumForm STRATEGY_FORM = {.name = "ChunkerStrategy",
                                              .module_path = RAG_CHUNKER_MODULE,
                                              .docs = " チャンク分割の方式",
                                              .variants = STRATEGIES};

// The order of the fields is also the order of the array form, so moving one changes how stored
// arrays are read.
constexpr auto CHUNKER_FORM = json::record_form<ChunkerConfig>(
    {.name = "ChunkerConfig",
     .module_path = RAG_CHUNKER_MODULE,
     .docs = " ドキュメントをチャンクに分割する設定（文字数は Unicode のコードポイント数）",
     .field_keys = json::RenameRule::None},
    json::field("max_chars", &ChunkerConfig::max_chars, " 1チャンクの最大文字数"),
    json::field("overlap", &ChunkerConfig::overlap, " 連続するチャンク間で重ねる文字数"),
    json::field("strategy", &ChunkerConfig::strategy, " 分割方式（省略時は Sentence）",
                {.defaulted = true}));

}  // namespace

void write_json(json::Writer& writer, ChunkerStrategy strategy) {
    json::write_unit_variant(writer, STRATEGY_FORM, static_cast<std::size_t>(strategy));
}

json::ReadResult<ChunkerStrategy> read_json(const json::Tree& value, json::As<ChunkerStrategy>) {
    // The index of the matched variant becomes the enumerator, the reverse of the cast in
    // write_json.
    return static_cast<ChunkerStrategy>(RZ_TRY(json::read_unit_variant(value, STRATEGY_FORM)));
}

void write_debug(std::string& out, ChunkerStrategy strategy) {
    out += STRATEGIES[static_cast<std::size_t>(strategy)].name;
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<ChunkerStrategy>) {
    return json::unit_enum_type_definition<STRATEGY_FORM>(catalogue);
}

Result<void> ChunkerConfig::validate() const {
    // Tested first because any unsigned overlap is >= 0, so a zero max_chars would otherwise be
    // reported as an overlap error.
    if (max_chars == 0) {
        return fail(RagError::config("chunker.max_chars must be > 0"));
    }
    // Equality is refused too: with max_chars 512 an overlap of 511 passes and 512 fails; with
    // max_chars 1 only 0 passes.
    if (overlap >= max_chars) {
        return fail(RagError::config(fmt::format(
            "chunker.overlap ({}) must be < chunker.max_chars ({})", overlap, max_chars)));
    }
    return {};
}

json::TypeDescription ChunkerConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<CHUNKER_FORM>(catalogue);
}

void write_json(json::Writer& writer, const ChunkerConfig& config) {
    json::write_record<CHUNKER_FORM>(writer, config);
}

json::ReadResult<ChunkerConfig> read_json(const json::Tree& value, json::As<ChunkerConfig>) {
    return json::read_record<CHUNKER_FORM>(value);
}

void write_debug(std::string& out, const ChunkerConfig& config) {
    json::write_record_debug<CHUNKER_FORM>(out, config);
}

}  // namespace razuvod::rag
