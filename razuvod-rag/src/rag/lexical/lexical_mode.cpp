/*
 * Converts a search mode to and from its JSON string, prints it for debugging and describes it in
 * a type catalogue. The functions share one variant table, and writing picks its entry by the
 * enumerator's numeric value.
 */
#include "rag/lexical/lexical_mode.hpp"

#include "error_stack/result.hpp"
#include "json/unit_enum_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// Entries must stand in enumerator order: SurfaceAndYomi has the value 1 and so picks the second
// entry. An enumerator without an entry here would make write_debug read past the end.
constexpr json::UnitVariant LEXICAL_MODES[] = {
    {"SurfaceOnly", " 表記テキストのみを検索する（従来どおりの挙動）。"},
    {"SurfaceAndYomi", " 表記テキストに加え、日本語の読み（yomi）フィールドも検索する。"},
};

constexpr std::string_view MODE_DOCS =
    " ハイブリッド検索でどの語彙フィールドを使うかを制御します。\n"
    "\n"
    " `SurfaceAndYomi`の閾値・効果はLABのベンチマークで検証されたものであり、PRODUCTでは\n"
    " 未検証です。既定は従来どおりの`SurfaceOnly`（読みフィールドは無視）で挙動不変です。";

constexpr json::UnitEnumForm LEXICAL_MODE_FORM = {.name = "LexicalMode",
                                                  .module_path = RAG_LEXICAL_MODULE,
                                                  .docs = MODE_DOCS,
                                                  .variants = LEXICAL_MODES,
                                                  .names = json::RenameRule::CamelCase};

}  // namespace

void write_json(json::Writer& writer, LexicalMode mode) {
    json::write_unit_variant(writer, LEXICAL_MODE_FORM, static_cast<std::size_t>(mode));
}

json::ReadResult<LexicalMode> read_json(const json::Tree& value, json::As<LexicalMode>) {
    return static_cast<LexicalMode>(RZ_TRY(json::read_unit_variant(value, LEXICAL_MODE_FORM)));
}

// Takes the name straight from the table, without the form's renaming: SurfaceOnly here,
// surfaceOnly in JSON.
void write_debug(std::string& out, LexicalMode mode) {
    out += LEXICAL_MODES[static_cast<std::size_t>(mode)].name;
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<LexicalMode>) {
    return json::unit_enum_type_definition<LEXICAL_MODE_FORM>(catalogue);
}

}  // namespace razuvod::rag
