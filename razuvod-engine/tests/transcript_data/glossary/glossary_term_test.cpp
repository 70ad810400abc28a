/*
 * Checks the glossary's value types apart from the database: how a surface is normalised, how
 * terms, groups and parts of speech are written to and read from JSON, and which type descriptions
 * they register. Reading goes in two steps, from text to a tree and from the tree to a value, and
 * the helpers join the two. The expected strings fix key order, key names and the core of the
 * error messages, so a change to the format shows up here.
 */
#include "transcript_data/glossary/glossary_term.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcript_data/glossary/text_forms.hpp"

namespace razuvod::engine {
namespace {

// The writer fills the string it is given, and the text is complete as soon as write_json returns.
template <typename Value>
std::string to_json(const Value& value) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, value);
    return out;
}

// A parse error is passed on in the same result type as a read error, so callers handle malformed
// JSON and an unsuitable value alike.
json::ReadResult<GlossaryTerm> read_term(const std::string& text) {
    auto tree = json::parse(text);
    if (!tree) {
        return std::unexpected(tree.error());
    }
    return json::read<GlossaryTerm>(*tree);
}

// Unlike read_term, this expects text that parses, since it takes the tree with value(). The
// errors it returns are therefore about the value and not about JSON syntax.
json::ReadResult<PartOfSpeech> read_pos(const std::string& text) {
    return json::read<PartOfSpeech>(json::parse(text).value());
}

TEST(GlossaryNormalizedForm, NfkcThenSingleSpacesWithoutEnds) {
    const struct {
        std::string surface;
        std::string expected;
    } cases[] = {
        {"単位ﾍﾞｸﾄﾙ", "単位ベクトル"},
        {"\u3000\u3000ＡＢＣ\u3000\u3000ｄｅｆ\u3000", "ABC def"},
        {" \t a \n\u00a0 b  ", "a b"},
        {" \u3000\t", ""},
        {"", ""},
        // Nothing beyond NFKC and white space: case, punctuation and kana stay.
        {"ABC, たんい!", "ABC, たんい!"},
        {"①", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        EXPECT_EQ(generate_normalized(c.surface), c.expected);
    }
}

TEST(GlossaryTermJson, WritesEveryKeyInFieldOrder) {
    GlossaryTerm t;
    t.id = 3;
    t.surface = "単位ベクトル";
    t.reading = "タンイベクトル";
    t.normalized = "単位ベクトル";
    t.pos = PartOfSpeech::Kind::TechnicalTerm;
    t.common_mistakes = {"単位べクトル", "単位ベクター"};
    t.use_llm = true;
    EXPECT_EQ(to_json(t), R"({"id":3,"surface":"単位ベクトル","reading":"タンイベクトル",)"
                          R"("normalized":"単位ベクトル","pos":"TechnicalTerm","groupId":null,)"
                          R"("commonMistakes":["単位べクトル","単位ベクター"],"useLlm":true})");

    // A term with almost nothing set shows that empty values are written out and not skipped: a
    // missing id becomes null and an empty mistake list becomes []. Other is written as an object
    // holding its text, not as a string.
    GlossaryTerm unstored;
    unstored.pos = PartOfSpeech::other("造語");
    unstored.group_id = 2;
    EXPECT_EQ(to_json(unstored),
              R"({"id":null,"surface":"","reading":"","normalized":"",)"
              R"("pos":{"Other":"造語"},"groupId":2,"commonMistakes":[],"useLlm":false})");

    EXPECT_EQ(to_json(GlossaryGroup{5, "数学"}), R"({"id":5,"name":"数学"})");
}

TEST(GlossaryTermJson, ReadsWhatItWritesAndTheShortForms) {
    GlossaryTerm full;
    full.id = 8;
    full.surface = "s";
    full.reading = "r";
    full.normalized = "n";
    full.pos = PartOfSpeech::other("Noun");
    full.group_id = 4;
    full.common_mistakes = {"m1", "m2"};
    full.use_llm = true;
    EXPECT_EQ(read_term(to_json(full)).value(), full);

    // id, group_id and common_mistakes keep their defaults here, which is what absent keys, nulls
    // and an empty array must all lead to.
    GlossaryTerm minimal;
    minimal.surface = "s";
    minimal.reading = "r";
    minimal.normalized = "n";
    minimal.pos = PartOfSpeech::Kind::Verb;
    // The id, groupId and commonMistakes keys may be left out, and an unknown key is skipped. An
    // array of eight values in field order is accepted in place of an object, with null standing
    // for an absent id or group.
    const struct {
        std::string text;
        GlossaryTerm expected;
    } accepted[] = {
        {R"({"surface":"s","reading":"r","normalized":"n","pos":"Verb","useLlm":false})", minimal},
        {R"({"id":null,"groupId":null,"surface":"s","reading":"r","normalized":"n",)"
         R"("pos":"Verb","useLlm":false,"unknown":[1]})",
         minimal},
        {R"([null,"s","r","n","Verb",null,[],false])", minimal},
        {R"([8,"s","r","n",{"Other":"Noun"},4,["m1","m2"],true])", full},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        auto read = read_term(c.text);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST(GlossaryTermJson, RefusesMissingRepeatedAndMistypedValues) {
    // pos and useLlm have no default, so leaving either out is an error. commonMistakes may be
    // absent, but null is refused for it. The array form takes eight values, so both seven and
    // nine are wrong lengths.
    const struct {
        std::string text;
        std::string message;
    } refused[] = {
        {R"({"surface":"s","reading":"r","normalized":"n","pos":"Verb"})",
         "missing field `useLlm`"},
        {R"({"surface":"s","reading":"r","normalized":"n","useLlm":true})", "missing field `pos`"},
        {R"({"surface":"s","surface":"t","reading":"r","normalized":"n","pos":"Verb",)"
         R"("useLlm":true})",
         "duplicate field `surface`"},
        {R"({"id":1.5,"surface":"s","reading":"r","normalized":"n","pos":"Verb","useLlm":true})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"surface":"s","reading":"r","normalized":"n","pos":"Verb","useLlm":true,)"
         R"("commonMistakes":null})",
         "invalid type: null, expected a sequence"},
        {R"([null,"s","r","n","Verb",null,[]])", "invalid length 7"},
        {R"([null,"s","r","n","Verb",null,[],false,1])", "invalid length 9"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        auto read = read_term(c.text);
        ASSERT_FALSE(read);
        // Searching for the message inside the error text allows for other details around it.
        EXPECT_NE(read.error().to_string().find(c.message), std::string::npos)
            << read.error().to_string();
    }
}

TEST(PartOfSpeechJson, NamedKindsAreStringsAndOtherIsAOneKeyObject) {
    EXPECT_EQ(read_pos(R"("Particle")").value(), PartOfSpeech(PartOfSpeech::Kind::Particle));
    EXPECT_EQ(read_pos(R"({"Other":"x"})").value(), PartOfSpeech::other("x"));
    // Refused here are Other without its text, a name in the wrong letter case, an empty name, a
    // number, an Other whose content is not a string, a named kind written as an object, and
    // objects with two keys or none.
    for (const char* text : {R"("Other")", R"("noun")", R"("")", "5", R"({"Other":1})",
                             R"({"Noun":null})", R"({"Other":"x","Verb":"y"})", R"({})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_pos(text));
    }
}

TEST(GlossaryTypeDefinitions, NamesDocsAndKeysForTheBindings) {
    // Only the term and the group are registered by hand. The part of speech is looked up further
    // down all the same, so registering a term has to bring in the type of its pos field.
    json::TypeCatalogue catalogue;
    GlossaryTerm::type_definition(catalogue);
    GlossaryGroup::type_definition(catalogue);

    const json::NamedType* term_entry =
        catalogue.find("razuvod_engine::transcribe::glossary_terms::GlossaryTerm");
    ASSERT_NE(term_entry, nullptr);
    EXPECT_EQ(term_entry->module_path, "razuvod_engine::transcribe::glossary_terms");
    EXPECT_EQ(term_entry->docs, " 文字起こしで利用する専門用語の定義");
    const auto& term_body = std::get<json::Structure>(term_entry->body);
    std::vector<std::string> keys;
    for (const json::Field& field : term_body.fields) {
        // The key depends on the field and on the renaming rule of the whole structure. The result
        // must match the keys that the JSON writer uses, such as groupId and useLlm.
        keys.push_back(json::json_key(field, term_body.attributes.rename_all));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "surface", "reading", "normalized", "pos",
                                              "groupId", "commonMistakes", "useLlm"}));
    EXPECT_EQ(term_body.fields[3].docs,
              " 正規化形（表記ゆれ吸収, 例: 単位ﾍﾞｸﾄﾙ→単位ベクトル）\n\n"
              " UnicodeのNFKC正規化を行なったもの\n\n"
              " このフィールドは単語登録時に自動生成されます。");
    EXPECT_EQ(term_body.fields[6].docs,
              " よくある間違い（例: [\"単位べクトル\", \"単位ベクター\"]）");
    // Index 6 is commonMistakes, the only field marked as defaulted, in line with the reader
    // turning its absence into an empty list. The id and groupId keys may also be left out when
    // reading, yet they do not carry this mark.
    for (std::size_t i = 0; i < term_body.fields.size(); ++i) {
        EXPECT_EQ(term_body.fields[i].attributes.defaulted, i == 6) << keys[i];
    }

    const json::NamedType* group_entry =
        catalogue.find("razuvod_engine::transcribe::glossary_terms::GlossaryGroup");
    ASSERT_NE(group_entry, nullptr);
    EXPECT_EQ(group_entry->docs, " 専門用語グループ");
    EXPECT_EQ(std::get<json::Structure>(group_entry->body).fields[1].docs, " グループ名");

    const json::NamedType* pos_entry =
        catalogue.find("razuvod_engine::transcribe::glossary_terms::PartOfSpeech");
    ASSERT_NE(pos_entry, nullptr);
    EXPECT_EQ(pos_entry->docs, " 品詞の列挙型\n （例: 名詞、動詞、形容詞など）");
    const auto& variants = std::get<json::Enumeration>(pos_entry->body).variants;
    // The positions are part of the expectation. Other comes last, at index 14, and has the Tuple
    // shape because it carries a text; index 3 is checked as a sample of a kind without data.
    ASSERT_EQ(variants.size(), 15u);
    EXPECT_EQ(variants[0].name, "TechnicalTerm");
    EXPECT_EQ(variants[0].docs, " 専門用語");
    EXPECT_EQ(variants[13].name, "Particle");
    EXPECT_EQ(variants[14].name, "Other");
    EXPECT_EQ(variants[14].docs, " その他");
    EXPECT_EQ(variants[14].shape, json::Shape::Tuple);
    EXPECT_EQ(variants[3].shape, json::Shape::Unit);
}

}  // namespace
}  // namespace razuvod::engine
