/*
 * Checks the forms in which a speaker's metadata and voice embedding leave memory: JSON text,
 * catalogue entries and a byte blob. The metadata tests cover both the written values and the
 * declared keys, so the two descriptions of the same members can be compared. The blob test fixes
 * the byte order of stored floats.
 */
#include "transcript_data/embedding_store/speaker_store_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcript_data/embedding_store/embedding_blob.hpp"

namespace razuvod::engine {
namespace {

TEST(SpeakerStoreMetadataTest, IsWrittenAsNameAndColour) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, SpeakerStoreMetadata{"話者A", {10, 20, 30, 255}});
    // The whole text is compared, which fixes member order, the nested colour object and the
    // absence of spaces.
    EXPECT_EQ(out, R"({"name":"話者A","color":{"r":10,"g":20,"b":30,"a":255}})");
}

TEST(SpeakerStoreMetadataTest, TypeDefinitionsOfTheMetadataAndTheColour) {
    json::TypeCatalogue catalogue;
    // Only the metadata type is registered here; SQLColor must come in through its color field.
    SpeakerStoreMetadata::type_definition(catalogue);
    const struct {
        std::string name;
        std::string docs;
        std::vector<std::string> keys;
        std::vector<std::string> field_docs;
    } cases[] = {
        {"SpeakerStoreMetadata",
         " 話者のメタデータ（名前・表示色）を保持する構造体です。",
         {"name", "color"},
         {" 話者名", " 話者に割り当てられた表示色"}},
        {"SQLColor",
         " SQLite に保存可能な RGBA カラー値を表します。",
         {"r", "g", "b", "a"},
         {" 赤チャンネル (0–255)", " 緑チャンネル (0–255)", " 青チャンネル (0–255)",
          " 不透明度チャンネル (0–255)"}},
    };
    for (const auto& c : cases) {
        const json::NamedType* entry =
            catalogue.find("razuvod_engine::engine::embedding_store::" + c.name);
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_EQ(entry->docs, c.docs);
        const auto& structure = std::get<json::Structure>(entry->body);
        std::vector<std::string> keys;
        std::vector<std::string> field_docs;
        for (const json::Field& field : structure.fields) {
            // Keys pass through the structure's rename rule, as they would appear in JSON.
            keys.push_back(json::json_key(field, structure.attributes.rename_all));
            field_docs.push_back(field.docs);
        }
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_EQ(field_docs, c.field_docs) << c.name;
    }
}

TEST(EmbeddingBlobTest, FloatsRoundTripAsLittleEndianBytesAndATrailingPartIsIgnored) {
    const std::vector<float> embedding = {1.0F, -2.5F};
    std::vector<std::uint8_t> bytes = embedding_to_blob(embedding);
    // 1.0 has the bits 0x3F800000 and -2.5 has 0xC0200000; each is stored lowest byte first.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
    // With three more bytes the blob has 11, which is two whole floats and a rest too short for a
    // third.
    bytes.insert(bytes.end(), {0x01, 0x02, 0x03});
    EXPECT_EQ(embedding_from_blob(bytes), embedding);
}

}  // namespace
}  // namespace razuvod::engine
