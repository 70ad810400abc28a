// The embedder and reranker configurations: their JSON forms, what the readers take and refuse.

#include <gtest/gtest.h>

#include <string>

#include "rag/read_cases.hpp"
#include "rag/config/embedder_config.hpp"
#include "rag/config/reranker_config.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;

// The expected text is compared with what the writer produces, so the order of the keys matters.
// The type tag comes first, then the members in the order of the struct.
constexpr std::string_view EMBEDDER_ONNX_TEXT =
    R"({"type":"onnx","onnx_path":"/m/e.onnx","sp_model_path":"/m/sp.model","max_len":512,)"
    R"("pad_id":-1,"bos_id":1,"eos_id":2,"dim":256,"batch":16})";
// The padding id is -1 because the embedder's token ids are signed; the reranker's are not.
const EmbedderConfig EMBEDDER_ONNX =
    embedder::Onnx{"/m/e.onnx", "/m/sp.model", 512, -1, 1, 2, 256, 16};

// Contains `"model_seq":null`: the writer puts out an unset optional member as null and does not
// drop the key.
constexpr std::string_view RERANKER_ONNX_TEXT =
    R"({"type":"onnx","onnx_path":"/m/r.onnx","sp_model_path":"/m/sp.model","max_len":512,)"
    R"("pad_id":3,"bos_id":1,"eos_id":2,"dim":256,"batch":16,"model_seq":null,"use_sigmoid":true})";
// The value that belongs to the text above. The reading test uses it too, where other inputs have
// to give the same configuration.
const RerankerConfig RERANKER_ONNX =
    reranker::Onnx{"/m/r.onnx", "/m/sp.model", 512, 3, 1, 2, 256, 16, std::nullopt, true};

// Covers every alternative of both variants, with and without members.
TEST(ModelConfigTest, WritesEachVariantAndReadsItBack) {
    // The config type is named because the argument is a single alternative. Deduction would pick
    // the alternative's own type, and the type tag belongs to the variant.
    testing::expect_round_trip<EmbedderConfig>(embedder::BuiltInRuri30mStatV3{},
                                               R"({"type":"builtInRuri30mStatV3"})");
    testing::expect_round_trip<EmbedderConfig>(embedder::Mock{8, 1000},
                                               R"({"type":"mock","dim":8,"vocab":1000})");
    // The constant already has the variant type, so nothing needs to be named here.
    testing::expect_round_trip(EMBEDDER_ONNX, EMBEDDER_ONNX_TEXT);
    testing::expect_round_trip<RerankerConfig>(reranker::None{}, R"({"type":"none"})");
    testing::expect_round_trip<RerankerConfig>(reranker::BuiltInJapaneseXSmallV2Stat{},
                                               R"({"type":"builtInJapaneseXSmallV2Stat"})");
    testing::expect_round_trip(RERANKER_ONNX, RERANKER_ONNX_TEXT);
    // The counterpart of RERANKER_ONNX in its last two members: model_seq is set and use_sigmoid
    // is false. The numbers that matter differ from each other, so swapped members such as dim 2
    // and batch 3 would show.
    testing::expect_round_trip<RerankerConfig>(
        reranker::Onnx{"a", "b", 1, 0, 0, 0, 2, 3, 256, false},
        R"({"type":"onnx","onnx_path":"a","sp_model_path":"b","max_len":1,"pad_id":0,)"
        R"("bos_id":0,"eos_id":0,"dim":2,"batch":3,"model_seq":256,"use_sigmoid":false})");
}

// These inputs differ from what the writer puts out but must still be read. Each is given with the
// value it means and the text it is written back as.
TEST(ModelConfigTest, ReadsWhatNoWriterProduces) {
    // A variant without members ignores every other key.
    testing::expect_reads_as<EmbedderConfig>(
        R"({"dim":3,"type":"builtInRuri30mStatV3","onnx_path":7})",
        embedder::BuiltInRuri30mStatV3{}, R"({"type":"builtInRuri30mStatV3"})");
    // The tag may stand last, after the members it decides about. `batch` belongs to the onnx
    // variant, so mock ignores it.
    testing::expect_reads_as<EmbedderConfig>(R"({"vocab":1000,"batch":16,"dim":8,"type":"mock"})",
                                             embedder::Mock{8, 1000},
                                             R"({"type":"mock","dim":8,"vocab":1000})");
    // In the array form the tag is the first element and the members follow in the order of the
    // struct.
    testing::expect_reads_as<EmbedderConfig>(R"(["mock",8,1000])", embedder::Mock{8, 1000},
                                             R"({"type":"mock","dim":8,"vocab":1000})");
    // An absent model_seq reads as unset, the same as null, and is written back as null.
    testing::expect_reads_as<RerankerConfig>(
        R"({"type":"onnx","onnx_path":"/m/r.onnx","sp_model_path":"/m/sp.model","max_len":512,)"
        R"("pad_id":3,"bos_id":1,"eos_id":2,"dim":256,"batch":16,"use_sigmoid":true})",
        RERANKER_ONNX, RERANKER_ONNX_TEXT);
    // The array form has no names to tell members apart, so model_seq needs its null here to keep
    // use_sigmoid in the last place.
    testing::expect_reads_as<RerankerConfig>(
        R"(["onnx","/m/r.onnx","/m/sp.model",512,3,1,2,256,16,null,true])", RERANKER_ONNX,
        RERANKER_ONNX_TEXT);
    // A variant without members is an array that holds just the tag.
    testing::expect_reads_as<RerankerConfig>(R"(["none"])", reranker::None{}, R"({"type":"none"})");
}

// The tag is looked up before anything else, so an empty object and an empty array both report a
// missing `type` and not a missing member. Tags are compared with their exact case.
TEST(ModelConfigTest, EmbedderRefusesWhatItCannotRead) {
    // Lengths in the messages do not count the tag: `["mock",8]` has two elements but reports
    // length 1 of 2, and the onnx row has eight and reports 7 of 8. The row with the repeated
    // `dim` points at the second occurrence and sets one more flag than the others.
    const testing::ErrorCase cases[] = {
        {R"({"dim":8,"vocab":1})", ReadErrorKind::MissingField, "missing field `type`", "{"},
        {"[]", ReadErrorKind::MissingField, "missing field `type`", "["},
        {R"({"type":"ONNX"})", ReadErrorKind::UnknownVariant,
         "unknown variant `ONNX`, expected one of `onnx`, `builtInRuri30mStatV3`, `mock`",
         R"("ONNX")"},
        {R"({"type":"mock","dim":8})", ReadErrorKind::MissingField, "missing field `vocab`", "{"},
        {R"({"type":"mock","dim":8,"vocab":1,"dim":9})", ReadErrorKind::DuplicateMember,
         "duplicate field `dim`", R"("dim":9)", true},
        {R"(["mock",8])", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct variant EmbedderConfig::Mock with 2 elements", "["},
        {R"(["onnx","a","b",1,2,3,4,5])", ReadErrorKind::InvalidLength,
         "invalid length 7, expected struct variant EmbedderConfig::Onnx with 8 elements", "["},
        {R"("mock")", ReadErrorKind::InvalidType,
         R"(invalid type: string "mock", expected internally tagged enum EmbedderConfig)",
         R"("mock")"},
        {R"({"type":"mock","dim":-8,"vocab":1})", ReadErrorKind::InvalidValue,
         "invalid value: integer `-8`, expected u64", "-8"},
        {R"({"type":"onnx","onnx_path":"a","sp_model_path":"b","max_len":1,"pad_id":0.5,)"
         R"("bos_id":0,"eos_id":0,"dim":1,"batch":1})",
         ReadErrorKind::InvalidType, "invalid type: floating point `0.5`, expected i64", "0.5"},
    };
    for (const auto& c : cases) {
        // The type is named because a failing case holds just text and gives nothing to deduce it
        // from.
        testing::expect_read_error<EmbedderConfig>(c);
    }
}

// Of the two members at the end of the onnx variant, model_seq may be left out of an object but
// use_sigmoid may not.
TEST(ModelConfigTest, RerankerRefusesWhatItCannotRead) {
    // An array has to be complete: nine members after the tag are refused with 10 expected, even
    // though the object form can do without model_seq. A lone `["onnx"]` counts as length 0, since
    // the tag is not counted.
    const testing::ErrorCase cases[] = {
        // Its token ids are unsigned, unlike the embedder's.
        {R"({"type":"onnx","onnx_path":"a","sp_model_path":"b","max_len":1,"pad_id":-1,)"
         R"("bos_id":0,"eos_id":0,"dim":1,"batch":1,"use_sigmoid":false})",
         ReadErrorKind::InvalidValue, "invalid value: integer `-1`, expected u64", "-1"},
        {R"({"type":"onnx","onnx_path":"a","sp_model_path":"b","max_len":1,"pad_id":0,)"
         R"("bos_id":0,"eos_id":0,"dim":1,"batch":1,"model_seq":null})",
         ReadErrorKind::MissingField, "missing field `use_sigmoid`", "{"},
        {R"({"type":"None"})", ReadErrorKind::UnknownVariant,
         "unknown variant `None`, expected one of `none`, `onnx`, `builtInJapaneseXSmallV2Stat`",
         R"("None")"},
        {R"(["onnx"])", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct variant RerankerConfig::Onnx with 10 elements", "["},
        {R"(["onnx","a","b",1,0,0,0,1,1,null])", ReadErrorKind::InvalidLength,
         "invalid length 9, expected struct variant RerankerConfig::Onnx with 10 elements", "["},
        {"true", ReadErrorKind::InvalidType,
         "invalid type: boolean `true`, expected internally tagged enum RerankerConfig", "true"},
    };
    for (const auto& c : cases) {
        // Runs each row through the reader of the reranker, whose expected lists and struct names
        // differ from the embedder's.
        testing::expect_read_error<RerankerConfig>(c);
    }
}

}  // namespace
}  // namespace razuvod::rag
