/*
 * Checks how an audio format and an audio spec appear as display text, debug text, JSON and
 * registered type definitions. Each value goes to JSON by two routes, directly through a writer
 * and by way of a tree, and the two may differ in key order but not in content. The type
 * definitions go into a catalogue that callers address by full path, so names, field order and
 * documentation strings are all part of what must stay stable.
 */
#include "audio_format/sample.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/tree.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

// Writes the value straight into the string, so the keys keep the order in which the type's writer
// emits them. The writer appends to out, which must therefore outlive it.
std::string written(const auto& value) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, value);
    return out;
}

// Builds a tree first and prints that, so an object's keys come out sorted.
std::string tree_text(const auto& value) {
    return json::to_compact_text(json::Tree(value));
}

TEST(AudioFormatTest, NameIsItsDisplayAndItsJsonString) {
    const struct {
        AudioFormat format;
        const char* name;
    } cases[] = {
        {AudioFormat::U8, "U8"},   {AudioFormat::U16, "U16"}, {AudioFormat::U32, "U32"},
        {AudioFormat::S8, "S8"},   {AudioFormat::S16, "S16"}, {AudioFormat::S32, "S32"},
        {AudioFormat::F16, "F16"}, {AudioFormat::F32, "F32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.format), c.name);
        const std::string json = std::string("\"") + c.name + "\"";
        EXPECT_EQ(written(c.format), json);
        EXPECT_EQ(tree_text(c.format), json);
    }
}

TEST(AudioSpecTest, TextDebugAndBothJsonRoutes) {
    const AudioSpec spec{.channels = 2,
                         .sample_rate = 48000,
                         .bits_per_sample = 32,
                         .sample_format = AudioFormat::F32};
    EXPECT_EQ(to_string(spec), "2 channels, 48000 Hz, 32 bits per sample, F32");
    // The debug text keeps the snake_case member names and leaves the format unquoted, unlike the
    // camelCase keys and quoted name in JSON.
    EXPECT_EQ(json::debug_text(spec),
              "AudioSpec { channels: 2, sample_rate: 48000, bits_per_sample: 32, "
              "sample_format: F32 }");
    // Declaration order in the text written directly; key order in the tree.
    EXPECT_EQ(written(spec),
              R"({"channels":2,"sampleRate":48000,"bitsPerSample":32,"sampleFormat":"F32"})");
    EXPECT_EQ(tree_text(spec),
              R"({"bitsPerSample":32,"channels":2,"sampleFormat":"F32","sampleRate":48000})");
}

TEST(AudioSpecTest, ZeroValuesAreWritten) {
    // The three members not named here are zero. Both texts still show them, so a reader of the
    // JSON can count on all four keys.
    const AudioSpec spec{.sample_format = AudioFormat::U8};
    EXPECT_EQ(to_string(spec), "0 channels, 0 Hz, 0 bits per sample, U8");
    EXPECT_EQ(written(spec),
              R"({"channels":0,"sampleRate":0,"bitsPerSample":0,"sampleFormat":"U8"})");
}

TEST(AudioSampleTypesTest, TypeDefinitionsRegisterOnceAndReturnPlainReferences) {
    json::TypeCatalogue catalogue;
    // The first call registers the type and returns a reference to it, not its body. The second
    // call must return an equal reference without adding another entry, which the count below
    // confirms.
    const json::TypeDescription spec = AudioSpec::type_definition(catalogue);
    EXPECT_EQ(AudioSpec::type_definition(catalogue), spec);
    EXPECT_EQ(spec, json::TypeDescription::reference("razuvod_engine::audio::sample::AudioSpec"));
    EXPECT_EQ(type_definition(catalogue, json::As<AudioFormat>{}),
              json::TypeDescription::reference("razuvod_engine::audio::sample::AudioFormat"));
    // AudioSpec's own definition registered AudioFormat: two entries in all.
    ASSERT_EQ(catalogue.entries().size(), 2U);

    const json::NamedType* spec_entry = catalogue.find("razuvod_engine::audio::sample::AudioSpec");
    ASSERT_NE(spec_entry, nullptr);
    EXPECT_EQ(spec_entry->name, "AudioSpec");
    EXPECT_EQ(spec_entry->module_path, "razuvod_engine::audio::sample");
    // get_if gives null when the body holds another alternative, so the assertion has to come
    // before the fields are read.
    const auto* record = std::get_if<json::Structure>(&spec_entry->body);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->fields.size(), 4U);
    // The field keeps its own name, and the JSON key comes from applying the record's rename rule
    // to it. The indexes follow declaration order, so moving a member of the spec breaks these
    // checks.
    EXPECT_EQ(json::json_key(record->fields[1], record->attributes.rename_all), "sampleRate");
    EXPECT_EQ(record->fields[3].type,
              json::TypeDescription::reference("razuvod_engine::audio::sample::AudioFormat"));
    // The documentation strings begin with a space that belongs to the stored text.
    EXPECT_EQ(
        spec_entry->docs,
        " 音声データのフォーマット仕様（チャンネル数・サンプルレート・ビット深度・サンプル形式）"
        "を保持します");
    EXPECT_EQ(record->fields[0].docs, " チャンネル数");
    EXPECT_EQ(record->fields[1].docs, " サンプリングレート（Hz）");
    EXPECT_EQ(record->fields[2].docs, " サンプルあたりのビット数");
    EXPECT_EQ(record->fields[3].docs, " サンプル形式");

    const json::NamedType* format_entry =
        catalogue.find("razuvod_engine::audio::sample::AudioFormat");
    ASSERT_NE(format_entry, nullptr);
    EXPECT_EQ(format_entry->name, "AudioFormat");
    EXPECT_EQ(format_entry->module_path, "razuvod_engine::audio::sample");
    const auto* variants = std::get_if<json::Enumeration>(&format_entry->body);
    ASSERT_NE(variants, nullptr);
    ASSERT_EQ(variants->variants.size(), 8U);
    EXPECT_EQ(format_entry->docs, " 音声サンプルのデータ型を表す列挙体");
    EXPECT_EQ(variants->variants.front().name, "U8");
    EXPECT_EQ(variants->variants.front().docs, " 符号なし8ビット整数");
    // Index 6 is the half-precision entry, just before F32 at the end.
    EXPECT_EQ(variants->variants[6].docs, " 16ビット浮動小数点数（半精度）");
    EXPECT_EQ(variants->variants.back().name, "F32");
    EXPECT_EQ(variants->variants.back().docs, " 32ビット浮動小数点数（単精度）");
}

}  // namespace
}  // namespace razuvod::engine
