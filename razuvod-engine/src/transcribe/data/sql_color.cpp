/*
 * Writes a colour as a JSON object of four channel numbers and describes the same shape to the
 * type catalogue. The definition is registered under the embedding store's module path, not under
 * that of the neighbouring data records.
 */
#include "transcribe/data/sql_color.hpp"

#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/data/record_type.hpp"

namespace razuvod::engine {
namespace {

// Holds the same text as EMBEDDING_STORE_MODULE in record_type.hpp, so a change of the path
// concerns both.
constexpr std::string_view MODULE_PATH = "razuvod_engine::engine::embedding_store";

// The rule None publishes the one-letter names unchanged, which matches the keys in write_json. No
// serialised name is given, so "SQLColor" gets no rename.
json::NamedType define_sql_color(json::TypeCatalogue& /*catalogue*/) {
    return record_type({.name = "SQLColor",
                        .module_path = MODULE_PATH,
                        .docs = " SQLite に保存可能な RGBA カラー値を表します。",
                        .field_keys = json::RenameRule::None},
                       {
                           record_field("r", " 赤チャンネル (0–255)", json::Primitive::U8),
                           record_field("g", " 緑チャンネル (0–255)", json::Primitive::U8),
                           record_field("b", " 青チャンネル (0–255)", json::Primitive::U8),
                           record_field("a", " 不透明度チャンネル (0–255)", json::Primitive::U8),
                       });
}

}  // namespace

void SQLColor::write_json(json::Writer& writer) const {
    writer.begin_object()
        .key("r")
        .number(r)
        .key("g")
        .number(g)
        .key("b")
        .number(b)
        .key("a")
        .number(a)
        .end_object();
}

// Both this key and the module path inside the definition come from MODULE_PATH, which keeps them
// in agreement.
json::TypeDescription SQLColor::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(MODULE_PATH, "SQLColor"), &define_sql_color);
}

}  // namespace razuvod::engine
