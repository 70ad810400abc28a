/*
 * Converts the search mode to and from JSON and debug text through one static table. The
 * enumerator's numeric value is the index into that table in both directions, so the enum and the
 * table must change together.
 */
#include "rag/config/rag_mode.hpp"

#include "error_stack/result.hpp"
#include "json/unit_enum_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// Same order as the enumerators: Hybrid has the value 1 and so picks the second row. Swapping rows
// would silently swap the modes.
constexpr json::UnitVariant RAG_MODES[] = {
    {"VectorOnly", " ベクトル検索のみ（全文検索ストアは使わない）"},
    {"Hybrid", " ベクトル検索と全文検索を RRF で融合する"},
};

constexpr json::UnitEnumForm RAG_MODE_FORM = {.name = "RagMode",
                                              .module_path = RAG_CONFIG_MODULE,
                                              .docs = " パイプラインの動作モード",
                                              .variants = RAG_MODES,
                                              .names = json::RenameRule::CamelCase};

}  // namespace

void write_json(json::Writer& writer, RagMode mode) {
    json::write_unit_variant(writer, RAG_MODE_FORM, static_cast<std::size_t>(mode));
}

json::ReadResult<RagMode> read_json(const json::Tree& value, json::As<RagMode>) {
    return static_cast<RagMode>(RZ_TRY(json::read_unit_variant(value, RAG_MODE_FORM)));
}

void write_debug(std::string& out, RagMode mode) {
    // Takes the table name without the rename rule, so this gives "Hybrid" where JSON has
    // "hybrid".
    out += RAG_MODES[static_cast<std::size_t>(mode)].name;
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagMode>) {
    return json::unit_enum_type_definition<RAG_MODE_FORM>(catalogue);
}

}  // namespace razuvod::rag
