#include "rag/lexical/lexical_mode.hpp"

#include "error_stack/result.hpp"
#include "json/unit_enum_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

constexpr json::UnitVariant MODES[] = {
    {"SurfaceOnly", " 表層形（表記）のみを検索する（既定）"},
    {"SurfaceAndYomi", " 表層形に加えて読み（ヨミ）のフィールドも検索する"},
};

constexpr json::UnitEnumForm MODE_FORM = {.name = "LexicalMode",
                                          .module_path = RAG_LEXICAL_MODULE,
                                          .docs = " 全文検索で照会するフィールドの選択",
                                          .variants = MODES,
                                          .names = json::RenameRule::CamelCase};

}  // namespace

void write_json(json::Writer& writer, LexicalMode mode) {
    json::write_unit_variant(writer, MODE_FORM, static_cast<std::size_t>(mode));
}

json::ReadResult<LexicalMode> read_json(const json::Tree& value, json::As<LexicalMode>) {
    return static_cast<LexicalMode>(RZ_TRY(json::read_unit_variant(value, MODE_FORM)));
}

void write_debug(std::string& out, LexicalMode mode) {
    out += MODES[static_cast<std::size_t>(mode)].name;
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<LexicalMode>) {
    return json::unit_enum_type_definition<MODE_FORM>(catalogue);
}

}  // namespace razuvod::rag
