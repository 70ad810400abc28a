/*
 * Converts glossary terms to and from JSON, writes glossary groups, and describes both to the type
 * catalogue. GlossaryTerm::from_json finds its fields by position, with TermField giving each
 * position in TERM_KEYS a name. write_json and define_glossary_term follow the same order, so a
 * new field touches all of these places. Reading stops at the first failure, which RZ_TRY hands to
 * the caller.
 */
#include "transcribe/glossary/glossary_term.hpp"

#include <array>
#include <utility>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/data/record_type.hpp"
#include "transcribe/glossary/glossary_module.hpp"

namespace razuvod::engine {
namespace {

// A key's place here is its TermField number: "commonMistakes" is at index 6, the value of
// COMMON_MISTAKES.
constexpr std::array<std::string_view, 8> TERM_KEYS = {
    "id", "surface", "reading", "normalized", "pos", "groupId", "commonMistakes", "useLlm"};

// The enum is unscoped, so its values serve as indexes without a cast.
enum TermField : std::size_t {
    ID,
    SURFACE,
    READING,
    NORMALIZED,
    POS,
    GROUP_ID,
    COMMON_MISTAKES,
    USE_LLM,
};

// A missing key is an empty list; null and other values are refused.
json::ReadResult<std::vector<std::string>> read_mistakes(const json::Tree* value) {
    // A null pointer means the key was missing. A JSON null arrives as a pointer to a value and
    // goes on to the list reader.
    if (value == nullptr) {
        return std::vector<std::string>{};
    }
    return json::read_string_list(*value);
}

// Presence decides, not the number: an id of 0 is written as 0, an unset one as null.
void write_optional_i64(json::Writer& writer, const std::optional<std::int64_t>& value) {
    if (value) {
        writer.number(*value);
    } else {
        writer.null();
    }
}

json::NamedType define_glossary_term(json::TypeCatalogue& catalogue) {
    std::vector<json::Field> fields = {
        record_field("id", " ID（データベース内の一意識別子）",
                     json::TypeDescription::nullable(json::Primitive::I64)),
        record_field("surface", " 表示用・出力用（例: 単位ベクトル）",
                     json::string_type(catalogue)),
        record_field("reading", " 読み（カタカナ, 例: タンイベクトル）",
                     json::string_type(catalogue)),
        record_field("normalized",
                     " 正規化形（表記ゆれ吸収, 例: 単位ﾍﾞｸﾄﾙ→単位ベクトル）\n"
                     "\n"
                     " UnicodeのNFKC正規化を行なったもの\n"
                     "\n"
                     " このフィールドは単語登録時に自動生成されます。",
                     json::string_type(catalogue)),
        record_field("pos", " 品詞（名詞など）", PartOfSpeech::type_definition(catalogue)),
        record_field("group_id", " グループID（無所属の場合はNone）",
                     json::TypeDescription::nullable(json::Primitive::I64)),
        record_field("common_mistakes",
                     " よくある間違い（例: [\"単位べクトル\", \"単位ベクター\"]）",
                     json::list_type(catalogue, json::string_type(catalogue))),
        record_field("use_llm", " 修正にLLMを利用するかどうか", json::Primitive::Bool),
    };
    // Tells the front end that this key may be left out, in line with read_mistakes. The index
    // works because the list above follows the order of TermField.
    fields[COMMON_MISTAKES].attributes.defaulted = true;
    return record_type({.name = "GlossaryTerm",
                        .module_path = GLOSSARY_TERMS_MODULE,
                        .docs = " 文字起こしで利用する専門用語の定義"},
                       std::move(fields));
}

// Unlike a term's id, the id of a group is not nullable.
json::NamedType define_glossary_group(json::TypeCatalogue& catalogue) {
    return record_type({.name = "GlossaryGroup",
                        .module_path = GLOSSARY_TERMS_MODULE,
                        .docs = " 専門用語グループ"},
                       {
                           record_field("id", " グループID", json::Primitive::I64),
                           record_field("name", " グループ名", json::string_type(catalogue)),
                       });
}

}  // namespace

void GlossaryTerm::write_json(json::Writer& writer) const {
    writer.begin_object().key("id");
    write_optional_i64(writer, id);
    writer.key("surface")
        .string(surface)
        .key("reading")
        .string(reading)
        .key("normalized")
        .string(normalized)
        .key("pos");
    // The part of speech writes its own value, so the key must already be out and the call chain
    // is split around it.
    pos.write_json(writer);
    writer.key("groupId");
    write_optional_i64(writer, group_id);
    writer.key("commonMistakes").begin_array();
    for (const std::string& mistake : common_mistakes) {
        writer.string(mistake);
    }
    writer.end_array().key("useLlm").boolean(use_llm).end_object();
}

// Fields are read in key order, so a term lacking both surface and reading fails on the surface.
json::ReadResult<GlossaryTerm> GlossaryTerm::from_json(const json::Tree& value) {
    const json::RecordFields fields = RZ_TRY(
        json::record_fields(value, "struct GlossaryTerm", TERM_KEYS, json::ArrayForm::Accepted));
    GlossaryTerm term;
    term.id = RZ_TRY(json::read_optional(fields.optional(ID), json::read_i64));
    term.surface = RZ_TRY(json::read_required(fields, SURFACE, json::read_string));
    term.reading = RZ_TRY(json::read_required(fields, READING, json::read_string));
    // Taken from the input as it stands; it is neither derived from nor compared with the surface
    // here.
    term.normalized = RZ_TRY(json::read_required(fields, NORMALIZED, json::read_string));
    // The inner RZ_TRY covers a missing key, the outer one a value that PartOfSpeech refuses.
    term.pos = RZ_TRY(PartOfSpeech::from_json(*RZ_TRY(fields.required(POS))));
    term.group_id = RZ_TRY(json::read_optional(fields.optional(GROUP_ID), json::read_i64));
    // Present means present: a null list is refused, only a missing key reads as empty.
    term.common_mistakes = RZ_TRY(read_mistakes(fields.values[COMMON_MISTAKES]));
    term.use_llm = RZ_TRY(json::read_required(fields, USE_LLM, json::read_bool));
    // Runs once the fields are read; if it fails, the filled term is dropped and the error
    // returned.
    RZ_TRY(fields.finish());
    return term;
}

json::TypeDescription GlossaryTerm::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(GLOSSARY_TERMS_MODULE, "GlossaryTerm"),
                           &define_glossary_term);
}

// Emits the same two keys, in the same order, as define_glossary_group declares.
void GlossaryGroup::write_json(json::Writer& writer) const {
    writer.begin_object().key("id").number(id).key("name").string(name).end_object();
}

json::TypeDescription GlossaryGroup::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(GLOSSARY_TERMS_MODULE, "GlossaryGroup"),
                           &define_glossary_group);
}

}  // namespace razuvod::engine
