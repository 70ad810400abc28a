/*
 * Checks a SentencePiece tokenizer from model bytes to token ids, and the errors it returns for
 * models it cannot load. Most models are assembled in memory by the wire-format helpers, so a
 * piece's id is simply its place in the list, and a broken model is a few chosen bytes. One test
 * instead loads model files and compares the ids with those stored in a JSON fixture. Failures are
 * compared by exact text and by the type of the underlying error, so rewording a message breaks
 * these tests.
 */
#include "rag/tokenizer/sentencepiece_tokenizer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foreign/io_error.hpp"
#include "model_bytes.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/model_fixtures.hpp"
#include "rag/tokenizer/tokenizer_error.hpp"
#include "rag/tokenizer/wire_reader.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;
using namespace testing;

using testing::FIXTURES;

// A file that cannot be opened gives an empty string, not an error; the JSON parser then throws on
// it, which fails the calling test.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every test model is a list of pieces whose id is its position.
const std::vector<Piece> CHARACTER_PIECES = {
    {"<unk>", 0.0F},   {"<s>", 0.0F}, {"</s>", 0.0F},    {"<pad>", 0.0F},
    {"\u2581", -1.0F}, {"a", -1.0F},  {"b", -1.0F},      {"A", -1.0F},
    {"ア", -1.0F},     {"ガ", -1.0F}, {"\u2028", -1.0F}, {"ab", -2.0F},
};

// Turns readable piece texts into ids by their position in CHARACTER_PIECES, so {"▁", "a"} becomes
// {4, 5}. Only a match ends the inner loop, so every text passed in must be in that table.
std::vector<std::int64_t> ids_of(const std::vector<std::string>& pieces) {
    std::vector<std::int64_t> ids;
    for (const std::string& piece : pieces) {
        std::int64_t id = 0;
        while (CHARACTER_PIECES[static_cast<std::size_t>(id)].text != piece) {
            ++id;
        }
        ids.push_back(id);
    }
    return ids;
}

TEST(SentencePieceTokenizerTest, GivesTheIdsOfLibsentencepieceOnTextsBothNormalisersLeaveAlone) {
    const nlohmann::json expected =
        nlohmann::json::parse(read_text(FIXTURES / "sentencepiece_ids.json"));
    // Without this check an empty model list would skip the loop and the test would pass having
    // compared nothing.
    ASSERT_FALSE(expected["models"].empty());
    for (const nlohmann::json& model : expected["models"]) {
        const std::string file = model["file"].get<std::string>();
        SCOPED_TRACE(file);
        // The path is used just as the fixture gives it, not joined to FIXTURES, so it must
        // resolve from the directory the tests run in.
        const SentencePieceTokenizer tokenizer = ok(SentencePieceTokenizer::from_file(file));
        for (const nlohmann::json& c : model["cases"]) {
            const std::string text = c["text"].get<std::string>();
            SCOPED_TRACE(text);
            EXPECT_EQ(ok(tokenizer.encode_ids(text, SIZE_MAX)),
                      c["ids"].get<std::vector<std::int64_t>>());
        }
    }
}

// Expected pieces show the order of the steps: characters are removed or normalised, spaces become
// "▁", one "▁" is put in front unless the text already starts with it, and the best-scoring split
// is taken. Text that is empty, or empty after removal, gets no "▁" at all.
TEST(SentencePieceTokenizerTest, NormalisesPreTokenisesAndSegmentsAsTheFixedPipelineSays) {
    const std::string model = model_file(CHARACTER_PIECES);
    const SentencePieceTokenizer tokenizer =
        ok(SentencePieceTokenizer::from_bytes(bytes_of(model)));
    // In the equal totals row, "ab" scores -2 as one piece and -1 + -1 = -2 as two, so only the
    // tie rule decides. In the unknown characters row, "x" and "y" have no piece and share one
    // "<unk>". The ill-formed bytes are the first two of a three-byte character; the literal is
    // split after them because a following "a" would be read as part of the hex escape.
    const struct {
        const char* name;
        std::string text;
        // Counts ids, including the leading "▁": "a b a" cut to 2 leaves "▁" and "a". SIZE_MAX
        // means no cut.
        std::size_t max_len;
        std::vector<std::string> pieces;
    } cases[] = {
        {"empty text", "", SIZE_MAX, {}},
        {"only removed characters", "\u200B\u00AD\uFEFF\x01\x7F\uE000\uFFFD", SIZE_MAX, {}},
        {"ill-formed bytes vanish",
         "b\xE3\x81"
         "a",
         SIZE_MAX,
         {"\u2581", "b", "a"}},
        {"max_len 0", "a b", 0, {}},
        {"max_len keeps the first ids", "a b a", 2, {"\u2581", "a"}},
        {"two spaces kept", "a  b", SIZE_MAX, {"\u2581", "a", "\u2581", "\u2581", "b"}},
        {"a leading meta symbol not doubled", "\u2581a", SIZE_MAX, {"\u2581", "a"}},
        {"a leading space becomes the one meta symbol", " a", SIZE_MAX, {"\u2581", "a"}},
        {"U+3000, U+00A0, tab and line feed as spaces",
         "a\u3000b\u00A0a\tb\na",
         SIZE_MAX,
         {"\u2581", "a", "\u2581", "b", "\u2581", "a", "\u2581", "b", "\u2581", "a"}},
        {"U+200B, U+00AD and U+FEFF removed",
         "b\u200Ba\u00ADa\uFEFF",
         SIZE_MAX,
         {"\u2581", "b", "a", "a"}},
        {"U+2028 kept", "a\u2028b", SIZE_MAX, {"\u2581", "a", "\u2028", "b"}},
        {"NFKC of full- and half-width forms",
         "\uFF21\uFF71\uFF76\uFF9E",
         SIZE_MAX,
         {"\u2581", "A", "ア", "ガ"}},
        {"a control piece's text is that piece", "</s>", SIZE_MAX, {"\u2581", "</s>"}},
        {"unknown characters fuse into one unk", "axyb", SIZE_MAX, {"\u2581", "a", "<unk>", "b"}},
        {"equal totals keep the first path found", "ab", SIZE_MAX, {"\u2581", "ab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok(tokenizer.encode_ids(c.text, c.max_len)), ids_of(c.pieces));
    }
}

TEST(SentencePieceTokenizerTest, ReadsAbsentTrainerFieldsAndScoresAsTheirDefaults) {
    // No model type (Unigram), no unk_id (0), "a" without a score (0.0, so "▁" + "a" at -1
    // beats "▁a" at -1.5).
    const std::string model =
        model_file({{"x", -5.0F}, {"\u2581", -1.0F}, {"a", std::nullopt}, {"\u2581a", -1.5F}},
                   std::nullopt, std::nullopt);
    const SentencePieceTokenizer tokenizer =
        ok(SentencePieceTokenizer::from_bytes(bytes_of(model)));
    // The path through "▁" and "a" totals -1 + 0 = -1 and beats the single piece "▁a" with id 3.
    EXPECT_EQ(ok(tokenizer.encode_ids("a", SIZE_MAX)), (std::vector<std::int64_t>{1, 2}));
    // No piece matches "q", so it gets the default unknown id 0. That id belongs to "x" in this
    // model, which shows that it comes from the setting and not from a piece named "<unk>".
    EXPECT_EQ(ok(tokenizer.encode_ids("q", SIZE_MAX)), (std::vector<std::int64_t>{1, 0}));
}

// Settings the tokenizer rejects itself are RagError, vocabulary problems TokenizerError and
// malformed bytes ProtobufError. The last two carry no "Embedder error:" prefix.
TEST(SentencePieceTokenizerTest, RefusesModelsItCannotUseWithTheirErrorTexts) {
    const std::vector<Piece> pieces = {{"<unk>", 0.0F}, {"a", -1.0F}};
    const struct {
        const char* name;
        // A tag is the field number shifted left by three bits plus the wire type, so 0x0A is
        // field 1 with type 2 and 0x0E is field 1 with type 6. In the truncated varint, 0x80
        // promises another byte that never comes. Field number 0 needs an explicit length of 2, as
        // its first byte is zero and would end a plain literal. In the unk row, two pieces have
        // ids 0 and 1, so 2 is the first id out of range.
        std::string bytes;
        std::string text;
        const std::type_info& root;
    } cases[] = {
        {"no trainer", model_file(pieces, 1, 0, false),
         "Embedder error: SentencePiece model has no trainer settings", typeid(RagError)},
        {"Bpe", model_file(pieces, 2), "Embedder error: Unsupported SentencePiece model type: Bpe",
         typeid(RagError)},
        {"Char", model_file(pieces, 4),
         "Embedder error: Unsupported SentencePiece model type: Char", typeid(RagError)},
        {"type 9", model_file(pieces, 9), "Embedder error: Unknown SentencePiece model type: 9",
         typeid(RagError)},
        {"negative unk", model_file(pieces, 1, -1),
         "Embedder error: SentencePiece unknown token ID must be non-negative: -1",
         typeid(RagError)},
        {"empty vocabulary", model_file({}), "The vocabulary is empty but at least <unk> is needed",
         typeid(TokenizerError)},
        {"unk not below the size", model_file(pieces, 1, 2),
         "The `unk_id` is larger than vocabulary size", typeid(TokenizerError)},
        {"truncated varint", "\x0A\x80",
         "failed to decode Protobuf message: SentencePieceModel.pieces: truncated varint",
         typeid(ProtobufError)},
        {"length past the end",
         "\x0A\x05"
         "a",
         "failed to decode Protobuf message: SentencePieceModel.pieces: length 5 exceeds the 1 "
         "bytes left",
         typeid(ProtobufError)},
        {"piece not UTF-8", length_field(1, length_field(1, "\xFF")),
         "failed to decode Protobuf message: SentencePieceModel.pieces: SentencePiece.piece: "
         "invalid UTF-8",
         typeid(ProtobufError)},
        {"score of another wire type", length_field(1, int32_field(2, 1)),
         "failed to decode Protobuf message: SentencePieceModel.pieces: SentencePiece.score: wire "
         "type 0 where 5 was expected",
         typeid(ProtobufError)},
        {"field number 0", std::string("\x00\x01", 2),
         "failed to decode Protobuf message: SentencePieceModel: invalid field number 0",
         typeid(ProtobufError)},
        {"wire type 6", "\x0E",
         "failed to decode Protobuf message: SentencePieceModel: invalid wire type 6",
         typeid(ProtobufError)},
        {"tag above 32 bits", varint(std::uint64_t{1} << 35),
         "failed to decode Protobuf message: SentencePieceModel: tag 34359738368 above 32 bits",
         typeid(ProtobufError)},
        {"unknown group without its end", tag(7, 3) + int32_field(1, 5),
         "failed to decode Protobuf message: SentencePieceModel.7: group 7 without its end",
         typeid(ProtobufError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tokenizer = SentencePieceTokenizer::from_bytes(bytes_of(c.bytes));
        // A model that is wrongly accepted ends the whole test here, before its missing error is
        // read, so later rows do not run.
        ASSERT_FALSE(tokenizer.has_value());
        EXPECT_EQ(tokenizer.error().error().to_string(), c.text);
        EXPECT_EQ(tokenizer.error().error().type(), c.root);
    }
}

TEST(SentencePieceTokenizerTest, SkipsFieldsItDoesNotReadWhateverTheirWireType) {
    // The piece carries an extra varint and an extra eight-byte field, and the model adds a
    // length-delimited field, a group and a four-byte field. Skipping the wrong number of bytes
    // for one of them would misread what follows.
    const std::string piece = length_field(1, length_field(1, "a") + float_field(2, -1.0F) +
                                                  int32_field(3, 2) + tag(9, 1) + "12345678");
    // The piece comes after the trainer settings that model_file writes last, yet it still takes
    // the next id, 2: ids follow the order of pieces, whatever lies between them.
    const std::string model = model_file({{"<unk>", 0.0F}, {"\u2581", -1.0F}}) + piece +
                              length_field(3, "normaliser") + tag(4, 3) + int32_field(1, 1) +
                              tag(4, 4) + float_field(5, 1.0F);
    const SentencePieceTokenizer tokenizer =
        ok(SentencePieceTokenizer::from_bytes(bytes_of(model)));
    EXPECT_EQ(ok(tokenizer.encode_ids("a", SIZE_MAX)), (std::vector<std::int64_t>{1, 2}));
}

TEST(SentencePieceTokenizerTest, RefusesFilesOverTheLimitAndReportsUnreadableOnes) {
    const test_support::TempDir dir;
    const std::filesystem::path large = dir.path() / "large.model";
    // resize_file needs an existing file, so an empty one is created first. It is then extended to
    // one byte over the limit without writing the content out.
    std::ofstream(large).close();
    std::filesystem::resize_file(large, MAX_SENTENCEPIECE_MODEL_BYTES + 1);
    const std::string limit_text =
        "Embedder error: SentencePiece model is larger than the 64 MiB limit";

    const auto from_file = SentencePieceTokenizer::from_file(large);
    ASSERT_FALSE(from_file.has_value());
    // Only the start is compared here; the byte count at the end is checked for the in-memory
    // model below.
    EXPECT_TRUE(from_file.error().error().to_string().starts_with(limit_text));

    // 64 MiB is 67108864 bytes, so this is the smallest size refused. Its first zero byte would
    // decode as field number 0, so getting the limit text shows that the size is checked before
    // parsing.
    const std::vector<std::byte> bytes(MAX_SENTENCEPIECE_MODEL_BYTES + 1);
    const auto from_bytes = SentencePieceTokenizer::from_bytes(bytes);
    ASSERT_FALSE(from_bytes.has_value());
    EXPECT_EQ(from_bytes.error().error().to_string(), limit_text + " (67108865 bytes or more)");

    const auto missing = SentencePieceTokenizer::from_file(dir.path() / "missing.model");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().error().is<IoError>());
    EXPECT_EQ(missing.error().error().to_string(), "No such file or directory (os error 2)");

    // A directory exists but cannot be read as a file. Only the error type is checked, not the
    // system's wording.
    const auto folder = SentencePieceTokenizer::from_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().error().is<IoError>());
}

}  // namespace
}  // namespace razuvod::rag
