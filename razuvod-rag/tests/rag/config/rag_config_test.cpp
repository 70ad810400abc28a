// The corpus configuration: its defaults, JSON form and equality.

#include "rag/config/rag_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "rag/read_cases.hpp"
#include "json/pretty_text.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;

// Holds RagConfig against fixed JSON texts in both directions: values are written and compared
// with an exact text, and texts are read into equal values or into an error of a given kind,
// message and place. Most texts grow from a few constants, with REQUIRED_ONLY left open so that
// required_with can add members and close it. Reading judges form and type but not limits, so an
// mmrLambda of -2.5 is accepted here though loading a file refuses negative values. The
// comparisons rest on the configuration's own equality, which the last test checks against
// outcomes stated by hand.
constexpr std::string_view DEFAULT_TEXT =
    R"({"mode":"hybrid","embedder":{"type":"builtInRuri30mStatV3"},)"
    R"("vectorStore":{"type":"memory","dim":256},)"
    R"("lexicalStore":{"type":"fullText","index_dir":"./rag_index/fulltext","lexical_mode":"surfaceOnly"},)"
    R"("metadataStore":{"type":"sqlite","path":"./rag_index/item_meta.sqlite"},)"
    R"("reranker":{"type":"builtInJapaneseXSmallV2Stat"},)"
    R"("chunker":{"max_chars":512,"overlap":64,"strategy":"Sentence"},)"
    R"("topK":5,"rrfK":60,"mmrLambda":0.7,"mmrCandidateMultiplier":3,"ingestBatch":null,)"
    R"("ingestStreaming":false,"ingestSkipExisting":true,)"
    R"("ingestManifestPath":"./rag_index/fulltext/rag_manifest.json"})";

// The default configuration's values in field order, up to the manifest path.
constexpr std::string_view DEFAULT_VALUES =
    R"("hybrid",{"type":"builtInRuri30mStatV3"},{"type":"memory","dim":256},)"
    R"({"type":"fullText","index_dir":"./rag_index/fulltext"},)"
    R"({"type":"sqlite","path":"./rag_index/item_meta.sqlite"},)"
    R"({"type":"builtInJapaneseXSmallV2Stat"},null,[512,64],5,60,0.7,3,null,false,true,)"
    R"("./rag_index/fulltext/rag_manifest.json")";

// The smallest configuration: the required keys only.
constexpr std::string_view REQUIRED_ONLY =
    R"({"mode":"vectorOnly","embedder":{"type":"mock","dim":8,"vocab":100},)"
    R"("vectorStore":{"type":"memory","dim":8},"chunker":{"max_chars":100,"overlap":0},)"
    R"("topK":3,"ingestStreaming":true,"ingestSkipExisting":false)";

// Closes the open object of REQUIRED_ONLY. Members must begin with a comma, since they follow a
// finished value; an empty text gives the smallest valid configuration. Naming a required key
// again produces a duplicate, which the refusal cases make use of.
std::string required_with(std::string_view members) {
    return std::string(REQUIRED_ONLY) + std::string(members) + "}";
}

// The value REQUIRED_ONLY must read as. It starts from a plain RagConfig, not from defaults(),
// because defaults() also fills in optional members such as the full-text store and the reranker.
// Members not set here keep their initial values, and these must agree with what the reader gives
// absent keys.
RagConfig required_config() {
    RagConfig config;
    config.mode = RagMode::VectorOnly;
    config.embedder = embedder::Mock{8, 100};
    config.vector_store = vector_store::Memory{8};
    // The chunker's strategy is not named and keeps its initial value, which is written as
    // "Sentence".
    config.chunker = {100, 0};
    config.top_k = 3;
    config.ingest_streaming = true;
    config.ingest_skip_existing = false;
    return config;
}

// What writing required_config gives, longer than the text it was read from: the item store and
// the chunker's strategy appear with their default values, and absent optionals appear as null.
// The five optionals that are left out when absent do not show up here.
constexpr std::string_view REQUIRED_WRITTEN =
    R"({"mode":"vectorOnly","embedder":{"type":"mock","dim":8,"vocab":100},)"
    R"("vectorStore":{"type":"memory","dim":8},"lexicalStore":null,)"
    R"("metadataStore":{"type":"sqlite","path":"./rag_index/item_meta.sqlite"},"reranker":null,)"
    R"("chunker":{"max_chars":100,"overlap":0,"strategy":"Sentence"},"topK":3,"rrfK":null,)"
    R"("mmrLambda":null,"mmrCandidateMultiplier":null,"ingestBatch":null,)"
    R"("ingestStreaming":true,"ingestSkipExisting":false,"ingestManifestPath":null})";

// The struct has twenty members; the five optionals without a value leave out their keys, which
// makes fifteen.
TEST(RagConfigTest, DefaultIsWrittenAsFifteenKeysAndReadsBackEqual) {
    const RagConfig defaults = RagConfig::defaults();
    testing::expect_round_trip(defaults, DEFAULT_TEXT);
    const json::Tree written = json::written_tree(defaults);
    EXPECT_EQ(written.size(), 15u);
    // The exact comparison holds because the member is the float nearest to 0.7, the same value as
    // the literal. Comparing with the double 0.7 would fail.
    EXPECT_EQ(*defaults.mmr_lambda, 0.7f);
    // The corpus file's indented form reads back the same.
    EXPECT_TRUE(testing::read_both<RagConfig>(json::pretty_text(DEFAULT_TEXT)) == defaults);
}

// Covers the two ways of writing an absent optional. Most go out as null, but queryAugment,
// contextExpansion, conditionalRewrite, meetingGraph and historyConcat lose their key altogether.
TEST(RagConfigTest, AbsentOptionalsAreNullExceptTheFiveLeftOut) {
    RagConfig config = required_config();
    testing::expect_reads_as(required_with(""), config, REQUIRED_WRITTEN);
    // Null and absent read alike.
    testing::expect_reads_as(
        required_with(R"(,"rrfK":null,"meetingGraph":null,"queryAugment":null,"comment":"x")"),
        config, REQUIRED_WRITTEN);

    // Gives the five a value, so their keys must now appear. Order counts in the expected text:
    // queryAugment stands between reranker and chunker, the other four after the manifest path.
    // Inside them an absent model is still written as null.
    config.query_augment = query_augment::Hyde{};
    config.context_expansion = ContextExpansionConfig{expansion::FullParent{}, 9};
    config.conditional_rewrite = ConditionalRewriteConfig{};
    config.meeting_graph = MeetingGraphConfig{2};
    config.history_concat = HistoryConcatConfig{2, true, false, 400};
    config.mmr_lambda = 1.0f;
    testing::expect_round_trip(
        config,
        R"({"mode":"vectorOnly","embedder":{"type":"mock","dim":8,"vocab":100},)"
        R"("vectorStore":{"type":"memory","dim":8},"lexicalStore":null,)"
        R"("metadataStore":{"type":"sqlite","path":"./rag_index/item_meta.sqlite"},"reranker":null,)"
        R"("queryAugment":{"type":"hyde","model_type":null},)"
        R"("chunker":{"max_chars":100,"overlap":0,"strategy":"Sentence"},"topK":3,"rrfK":null,)"
        R"("mmrLambda":1,"mmrCandidateMultiplier":null,"ingestBatch":null,)"
        R"("ingestStreaming":true,"ingestSkipExisting":false,"ingestManifestPath":null,)"
        R"("contextExpansion":{"strategy":{"type":"fullParent"},"maxParentChars":9},)"
        R"("conditionalRewrite":{"modelType":null},"meetingGraph":{"maxRelatedNodesPerMeeting":2},)"
        R"("historyConcat":{"maxTurns":2,"includeUser":true,"includeAssistant":false,"maxChars":400}})");
}

TEST(RagConfigTest, MmrLambdaKeepsAnyNumberAsAFloat) {
    const struct {
        std::string_view number;
        float value;
        std::string_view written;
    } cases[] = {
        {"0.7", 0.7f, "0.7"},    {"0.70000001", 0.7f, "0.7"}, {"1", 1.0f, "1"},
        {"-2.5", -2.5f, "-2.5"}, {"1e-3", 0.001f, "0.001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.number));
        const RagConfig read = testing::read_both<RagConfig>(
            required_with(R"(,"mmrLambda":)" + std::string(c.number)));
        // The member is optional, and an empty one does not equal a number, so this also fails if
        // the key was dropped.
        EXPECT_EQ(read.mmr_lambda, c.value);
        // The comma closes the searched text: without it, "0.7" would also be found at the start
        // of a longer number such as 0.70000001.
        EXPECT_NE(
            testing::written_text(read).find(R"("mmrLambda":)" + std::string(c.written) + ","),
            std::string::npos);
    }
}

// In array form values go by position, so queryAugment needs a null in its place even though its
// key is left out of objects. After the sixteenth value, the manifest path, four more may follow
// or be missing.
TEST(RagConfigTest, ArrayFormNeedsTheFirstSixteenValues) {
    const RagConfig defaults = RagConfig::defaults();
    testing::expect_reads_as("[" + std::string(DEFAULT_VALUES) + "]", defaults, DEFAULT_TEXT);
    RagConfig full = defaults;
    full.meeting_graph = MeetingGraphConfig{4};
    // The third of the four trailing values is the meeting graph, so [4] sets its single member to
    // 4. The two nulls before it are needed to reach that position.
    testing::expect_reads_as("[" + std::string(DEFAULT_VALUES) + R"(,null,null,[4],null])", full,
                             testing::written_text(full));
    // Cutting at the last comma drops the manifest path, which itself holds no comma, and leaves
    // fifteen values. The message still speaks of twenty elements, the full number of members,
    // although sixteen would do.
    const std::string fifteen =
        "[" + std::string(DEFAULT_VALUES.substr(0, DEFAULT_VALUES.rfind(','))) + "]";
    // Sixteen values and five nulls make one more than the struct has members; surplus values are
    // refused even when they are null.
    const std::string twenty_one = "[" + std::string(DEFAULT_VALUES) + ",null,null,null,null,null]";
    const testing::ErrorCase cases[] = {
        {fifteen, ReadErrorKind::InvalidLength,
         "invalid length 15, expected struct RagConfig with 20 elements", "["},
        {twenty_one, ReadErrorKind::InvalidLength,
         "invalid length 21, expected fewer elements in array", "["},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<RagConfig>(c);
    }
}

TEST(RagConfigTest, RefusesWhatItCannotRead) {
    // Begins with the comma after the mode, so another mode can be put in front of it. The text
    // without a mode has to skip that comma.
    const std::string_view after_mode = REQUIRED_ONLY.substr(REQUIRED_ONLY.find(','));
    // The table below refers to these texts by index, so their order must be kept. The text with
    // "mode":"Hybrid" added at the end holds two faults, and the duplicate is reported, not the
    // unknown variant: a repeated key is refused before its value is judged. A null metadataStore
    // is refused too, unlike an absent one, which gets the default.
    const std::string texts[] = {
        "{" + std::string(after_mode.substr(1)) + "}",
        required_with(R"(,"topK":4)"),
        required_with(R"(,"mode":"Hybrid")"),
        R"({"mode":"Hybrid")" + std::string(after_mode) + "}",
        required_with(R"(,"metadataStore":null)"),
        required_with(R"(,"meetingGraph":{})"),
        required_with(R"(,"rrfK":-1)"),
        required_with(R"(,"mmrLambda":"0.7")"),
        required_with(
            R"(,"lexicalStore":{"type":"fullText","index_dir":"i","lexical_mode":"SurfaceOnly"})"),
    };
    const testing::ErrorCase cases[] = {
        {texts[0], ReadErrorKind::MissingField, "missing field `mode`", "{"},
        {texts[1], ReadErrorKind::DuplicateMember, "duplicate field `topK`", R"("topK":4)", true},
        {texts[2], ReadErrorKind::DuplicateMember, "duplicate field `mode`", R"("mode":"Hybrid")",
         true},
        {texts[3], ReadErrorKind::UnknownVariant,
         "unknown variant `Hybrid`, expected one of `vectorOnly`, `hybrid`", R"("Hybrid")"},
        {texts[4], ReadErrorKind::InvalidType,
         "invalid type: null, expected internally tagged enum MetadataStoreConfig", "null"},
        {texts[5], ReadErrorKind::MissingField, "missing field `maxRelatedNodesPerMeeting`", "{}"},
        {texts[6], ReadErrorKind::InvalidValue, "invalid value: integer `-1`, expected u64", "-1"},
        {texts[7], ReadErrorKind::InvalidType, R"(invalid type: string "0.7", expected f32)",
         R"("0.7")"},
        {texts[8], ReadErrorKind::UnknownVariant,
         "unknown variant `SurfaceOnly`, expected one of `surfaceOnly`, `surfaceAndYomi`",
         R"("SurfaceOnly")"},
        {"[]", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct RagConfig with 20 elements", "["},
        {"7", ReadErrorKind::InvalidType, "invalid type: integer `7`, expected struct RagConfig",
         "7"},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<RagConfig>(c);
    }
}

// Compares pairs that differ in one place, so a member forgotten by the equality shows up as an
// unexpected true.
TEST(RagConfigTest, EqualityComparesVariantsAndEveryMember) {
    // Filled by position, so the order of the struct's members matters. The last two values are
    // the absent model_seq and the use_sigmoid flag, which the copies below change one at a time.
    const reranker::Onnx onnx{"m", "s", 512, 3, 1, 2, 256, 16, std::nullopt, false};
    reranker::Onnx sigmoid = onnx;
    sigmoid.use_sigmoid = true;
    reranker::Onnx fixed_length = onnx;
    fixed_length.model_seq = 256;
    RagConfig with_history = RagConfig::defaults();
    with_history.history_concat = HistoryConcatConfig{1, true, true, 10};
    // The comparisons are already evaluated while the table is built; the loop merely holds each
    // result against the expected one. Neighbors 1/2 and 2/1 have equal sums and equal sets of
    // numbers, so only a comparison by member tells them apart.
    const struct {
        std::string_view what;
        bool equal;
        bool expected;
    } cases[] = {
        {"use_sigmoid differs", RerankerConfig{onnx} == RerankerConfig{sigmoid}, false},
        {"model_seq absent in both", RerankerConfig{onnx} == RerankerConfig{onnx}, true},
        {"model_seq absent and 256", RerankerConfig{onnx} == RerankerConfig{fixed_length}, false},
        {"None and None", RerankerConfig{reranker::None{}} == RerankerConfig{reranker::None{}},
         true},
        {"None and built-in",
         RerankerConfig{reranker::None{}} ==
             RerankerConfig{reranker::BuiltInJapaneseXSmallV2Stat{}},
         false},
        {"Neighbors 1/2 and 2/1",
         ContextExpansion{expansion::Neighbors{1, 2}} ==
             ContextExpansion{expansion::Neighbors{2, 1}},
         false},
        {"FullParent and FullParent",
         ContextExpansion{expansion::FullParent{}} == ContextExpansion{expansion::FullParent{}},
         true},
        {"maxParentChars differs",
         ContextExpansionConfig{expansion::FullParent{}, 100} ==
             ContextExpansionConfig{expansion::FullParent{}, 101},
         false},
        {"defaults", RagConfig::defaults() == RagConfig::defaults(), true},
        {"a history concatenation added", RagConfig::defaults() == with_history, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace razuvod::rag
