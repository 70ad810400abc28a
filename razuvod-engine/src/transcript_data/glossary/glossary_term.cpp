/*
 * Gives the glossary's two records their JSON shape through one constant form each, so that
 * writing, reading and the type description all draw on a single list of fields. The term form
 * serves all three, while a group is written and described but not read here. The functions below
 * only hand their argument to the generic record code together with the right form.
 */
#include "transcript_data/glossary/glossary_term.hpp"

#include "json/record_form.hpp"
#include "transcript_data/glossary/glossary_module.hpp"

namespace razuvod::engine {
namespace {

// The order of these lines is part of the format: a term may also arrive as an array of values in
// field order, so moving a line changes what such an array means. A member added to GlossaryTerm
// needs a line here too, or it is neither written, read nor described.
constexpr auto GLOSSARY_TERM_FORM = json::record_form<GlossaryTerm>(
    {.name = "GlossaryTerm",
     .module_path = GLOSSARY_TERMS_MODULE,
     .docs = " 文字起こしで利用する専門用語の定義"},
    json::field("id", &GlossaryTerm::id, " ID（データベース内の一意識別子）"),
    json::field("surface", &GlossaryTerm::surface, " 表示用・出力用（例: 単位ベクトル）"),
    json::field("reading", &GlossaryTerm::reading, " 読み（カタカナ, 例: タンイベクトル）"),
    json::field("normalized", &GlossaryTerm::normalized,
                " 正規化形（表記ゆれ吸収, 例: 単位ﾍﾞｸﾄﾙ→単位ベクトル）\n"
                "\n"
                " UnicodeのNFKC正規化を行なったもの\n"
                "\n"
                " このフィールドは単語登録時に自動生成されます。"),
    json::field("pos", &GlossaryTerm::pos, " 品詞（名詞など）"),
    json::field("group_id", &GlossaryTerm::group_id, " グループID（無所属の場合はNone）"),
    // Present means present: a null list is refused, only a missing key reads as empty.
    json::field("common_mistakes", &GlossaryTerm::common_mistakes,
                " よくある間違い（例: [\"単位べクトル\", \"単位ベクター\"]）", {.defaulted = true}),
    json::field("use_llm", &GlossaryTerm::use_llm, " 修正にLLMを利用するかどうか"));

constexpr auto GLOSSARY_GROUP_FORM = json::record_form<GlossaryGroup>(
    {.name = "GlossaryGroup", .module_path = GLOSSARY_TERMS_MODULE, .docs = " 専門用語グループ"},
    json::field("id", &GlossaryGroup::id, " グループID"),
    json::field("name", &GlossaryGroup::name, " グループ名"));

}  // namespace

void write_json(json::Writer& writer, const GlossaryTerm& term) {
    json::write_record<GLOSSARY_TERM_FORM>(writer, term);
}

// The unnamed As argument carries no data; it selects this overload by the type wanted, which a
// return type alone cannot do.
json::ReadResult<GlossaryTerm> read_json(const json::Tree& value, json::As<GlossaryTerm>) {
    return json::read_record<GLOSSARY_TERM_FORM>(value);
}

json::TypeDescription GlossaryTerm::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<GLOSSARY_TERM_FORM>(catalogue);
}

void write_json(json::Writer& writer, const GlossaryGroup& group) {
    json::write_record<GLOSSARY_GROUP_FORM>(writer, group);
}

json::TypeDescription GlossaryGroup::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<GLOSSARY_GROUP_FORM>(catalogue);
}

}  // namespace razuvod::engine
