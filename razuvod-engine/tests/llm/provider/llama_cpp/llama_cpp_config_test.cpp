/*
 * Checks how a llama.cpp model configuration is encoded to bytes and decoded again, which cache
 * types fill its empty sides, and how it prints as debug text. Encoding goes through a
 * bare::Writer and decoding through a bare::Reader, and both report failure in the returned value.
 * Several tests start from one shared sample configuration and change only the fields they are
 * about.
 */
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"

#include <gtest/gtest.h>

#include "json/json_form.hpp"
#include "llm/process/bare.hpp"

namespace razuvod::engine::llm {
namespace {

namespace bare = process::bare;

// The three device indices are 1, 2 and 3, so swapping two of them in the codec changes the bytes.
// The projector path and the value cache type stay unset to cover absent optionals.
LlamaCppConfig config_with_device() {
    LlamaCppConfig config;
    config.model_path = "/m/a.gguf";
    config.gpu_device = GGMLDeviceInfo{.name = "GPU",
                                       .backend = ggml::Backend::Vulkan,
                                       .device_type = ggml::GGMLDeviceType::DiscreteGpu,
                                       .same_name_index = 1,
                                       .device_index = 2,
                                       .ggml_device_index = 3};
    config.parameter = LlamaCppParameter::Qwen3_5_4B;
    config.kv_cache_type_k = KvCacheType::Q8_0;
    return config;
}

TEST(LlamaCppConfigTest, EncodesToTheWireBytesAndReadsBack) {
    // A string is a length byte and its characters: "/m/a.gguf" has nine, hence 0x09. An optional
    // starts with 0x00 or 0x01, and each index takes eight bytes, lowest first. Reordering fields
    // or enumerators breaks this match.
    const std::vector<std::uint8_t> expected = {
        0x09, '/',  'm', '/', 'a', '.', 'g', 'g', 'u', 'f',  // model_path
        0x00,                                                // no mmproj_path
        0x01, 0x03, 'G', 'P', 'U',                           // device name
        0x01, 0x01,                                          // Vulkan, DiscreteGpu
        0x01, 0,    0,   0,   0,   0,   0,   0,              // same_name_index
        0x02, 0,    0,   0,   0,   0,   0,   0,              // device_index
        0x03, 0,    0,   0,   0,   0,   0,   0,              // ggml_device_index
        0x0A,                                                // Qwen3_5_4B
        0x01, 0x01,                                          // keys: Q8_0
        0x00,                                                // values: the family's
    };
    const LlamaCppConfig config = config_with_device();
    bare::Writer writer;
    ASSERT_TRUE(config.encode(writer).has_value());
    EXPECT_EQ(writer.bytes(), expected);

    // Decoding starts from the literal bytes, not the writer's output, so an error made the same
    // way in both directions still shows.
    bare::Reader reader(expected);
    const auto decoded = LlamaCppConfig::decode(reader);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, config);
    // The last byte only marks the value type as absent. A decoder that never read it would still
    // return an equal config, and this count catches that.
    EXPECT_EQ(reader.remaining(), 0U);
}

TEST(LlamaCppConfigTest, AnEmptyCacheSideTakesTheFamilyDefault) {
    const LlamaCppConfig config = config_with_device();
    // An explicit type wins over the family's F16.
    EXPECT_EQ(config.cache_type_k(), KvCacheType::Q8_0);
    EXPECT_EQ(config.cache_type_v(), KvCacheType::F16);  // Qwen3_5_4B's default
}

TEST(LlamaCppConfigTest, APathThatIsNotUtf8IsRefused) {
    for (const bool in_projector : {false, true}) {
        LlamaCppConfig config;
        // In the projector round this path stays valid, so the refusal must come from mmproj_path.
        config.model_path = "/m/model.gguf";
        (in_projector ? config.mmproj_path.emplace() : config.model_path) = "/m/\xFF\xFE.gguf";
        bare::Writer writer;
        const auto encoded = config.encode(writer);
        ASSERT_FALSE(encoded.has_value());
        EXPECT_EQ(encoded.error().error().to_string(), "path contains invalid UTF-8 characters");
    }
}

TEST(LlamaCppConfigTest, AnUnknownFamilyIndexIsADecodingError) {
    // Path "a", no projector, no device, family index 0x12, and both cache types absent. Only the
    // index is out of range.
    const std::vector<std::uint8_t> bytes = {0x01, 'a', 0x00, 0x00, 0x12, 0x00, 0x00};
    bare::Reader reader(bytes);
    EXPECT_FALSE(LlamaCppConfig::decode(reader).has_value());
}

TEST(LlamaCppConfigTest, DebugTextShowsFileNamesOnly) {
    LlamaCppConfig config = config_with_device();
    config.model_path = "/home/someone/models/model.gguf";
    config.mmproj_path = "/home/someone/models/mmproj.gguf";
    config.gpu_device.reset();
    EXPECT_EQ(json::debug_text(config),
              "LlamaCppConfig { model_path: \"model.gguf\", mmproj_path: Some(\"mmproj.gguf\"), "
              "gpu_device: None, parameter: Qwen3_5_4B, kv_cache_type_k: Some(Q8_0), "
              "kv_cache_type_v: None }");
}

}  // namespace
}  // namespace razuvod::engine::llm
