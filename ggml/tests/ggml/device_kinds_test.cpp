/*
 * Checks how Backend and GGMLDeviceType are recognised from ggml's values, written to JSON, read
 * back and described for the front end. The expected texts, error messages and docs are spelled
 * out in full, so a change of wording or of variant order shows up here. The two types differ in
 * one respect that the tests keep apart: a Backend may also be read from an object with a single
 * key.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::ggml {
namespace {

// The text must be valid JSON: the parse result is unwrapped with no branch for an error, so
// refusals under test come from json::read and not from the parser.
json::Tree tree(std::string_view text) {
    return json::parse(text).value();
}

// Both "MTL" and "Metal" lead to the Metal back end, in any case shown. The entry "cpu " with its
// trailing space matches nothing, which shows that names are not trimmed before the comparison.
TEST(BackendTest, RegistryNamesAreMatchedInLowerCase) {
    const struct {
        std::string_view registry_name;
        std::optional<Backend> backend;
    } cases[] = {
        {"CPU", Backend::Cpu},     {"MTL", Backend::Metal},     {"mtl", Backend::Metal},
        {"Metal", Backend::Metal}, {"Vulkan", Backend::Vulkan}, {"SYCL", Backend::Sycl},
        {"BLAS", Backend::Blas},   {"CUDA", std::nullopt},      {"", std::nullopt},
        {"cpu ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backend_from_registry_name(c.registry_name), c.backend) << c.registry_name;
    }
}

TEST(DeviceTypeTest, OnlyTheFourKindsOfGgmlAreKnown) {
    EXPECT_EQ(device_type_from_ggml(0), GGMLDeviceType::Cpu);
    EXPECT_EQ(device_type_from_ggml(1), GGMLDeviceType::DiscreteGpu);
    EXPECT_EQ(device_type_from_ggml(2), GGMLDeviceType::IntegratedGpu);
    EXPECT_EQ(device_type_from_ggml(3), GGMLDeviceType::Accelerator);
    // 4 is the first number past Accelerator and must not be cast to the enumeration.
    EXPECT_EQ(device_type_from_ggml(4), std::nullopt);
}

TEST(DeviceKindsJsonTest, EveryVariantIsWrittenAsItsNameAndReadBack) {
    // The variants are listed by hand, here and in the loop below, so a new enumerator is covered
    // only once it is added.
    for (const Backend backend :
         {Backend::Cpu, Backend::Vulkan, Backend::Metal, Backend::Sycl, Backend::Blas}) {
        std::string text;
        json::Writer writer(text);
        write_json(writer, backend);
        EXPECT_EQ(text, "\"" + std::string(backend_name(backend)) + "\"");
        // Parses the very text just written, so the writer and the reader are checked against each
        // other.
        EXPECT_EQ(json::read<Backend>(tree(text)), backend) << text;
    }
    for (const GGMLDeviceType type : {GGMLDeviceType::Cpu, GGMLDeviceType::DiscreteGpu,
                                      GGMLDeviceType::IntegratedGpu, GGMLDeviceType::Accelerator}) {
        std::string text;
        json::Writer writer(text);
        write_json(writer, type);
        EXPECT_EQ(text, "\"" + std::string(device_type_name(type)) + "\"");
        EXPECT_EQ(json::read<GGMLDeviceType>(tree(text)), type) << text;
    }
    // The loops compare the JSON with the name functions and would pass with other names too;
    // these literals pin two of the names themselves.
    EXPECT_EQ(backend_name(Backend::Metal), "Metal");
    EXPECT_EQ(device_type_name(GGMLDeviceType::IntegratedGpu), "IntegratedGpu");
}

// Covers each way a Backend can be refused: an unknown name as text or as a key, a member value
// other than null, an object without exactly one member, and values that are neither text nor
// object. The kind is compared as well as the message, since two cases with the same kind can have
// different messages.
TEST(DeviceKindsJsonTest, ReadingRefusesOtherNamesAndOtherKinds) {
    const struct {
        std::string_view text;
        json::ReadErrorKind kind;
        std::string_view message;
    } backend_cases[] = {
        {R"("metal")", json::ReadErrorKind::UnknownVariant,
         "unknown variant `metal`, expected one of `Cpu`, `Vulkan`, `Metal`, `Sycl`, `Blas`"},
        {R"({"cpu": null})", json::ReadErrorKind::UnknownVariant,
         "unknown variant `cpu`, expected one of `Cpu`, `Vulkan`, `Metal`, `Sycl`, `Blas`"},
        {R"({"Cpu": 0})", json::ReadErrorKind::InvalidType,
         "invalid type: integer `0`, expected unit"},
        {"{}", json::ReadErrorKind::InvalidValue,
         "invalid value: map, expected map with a single key"},
        {R"({"Cpu": null, "Metal": null})", json::ReadErrorKind::InvalidValue,
         "invalid value: map, expected map with a single key"},
        {"2", json::ReadErrorKind::InvalidType,
         "invalid type: integer `2`, expected string or map"},
        {"null", json::ReadErrorKind::InvalidType, "invalid type: null, expected string or map"},
        {R"(["Cpu"])", json::ReadErrorKind::InvalidType,
         "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : backend_cases) {
        const auto read = json::read<Backend>(tree(c.text));
        // Stops the test here if the value was accepted, because error() may only be used on a
        // failed result.
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().kind, c.kind) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
    // The object form is accepted when the name is exact and the value is null.
    EXPECT_EQ(json::read<Backend>(tree(R"({"Cpu": null})")), Backend::Cpu);
    EXPECT_EQ(json::read<Backend>(tree(R"({"Sycl": null})")), Backend::Sycl);
    // "Gpu" is only a part of two variant names, so this also shows that a partial name is not
    // enough.
    const auto type = json::read<GGMLDeviceType>(tree(R"("Gpu")"));
    ASSERT_FALSE(type.has_value());
    EXPECT_EQ(type.error().message,
              "unknown variant `Gpu`, expected one of `Cpu`, `DiscreteGpu`, `IntegratedGpu`, "
              "`Accelerator`");
}

TEST(DeviceKindsJsonTest, TypeDefinitionsCarryTheVariantsAndTheirDocs) {
    json::TypeCatalogue catalogue;
    // The call has two effects: it enters the definition in the catalogue and returns a reference
    // to it by its qualified name. The next call is made for the first effect alone, and the
    // lookups below depend on both.
    EXPECT_EQ(type_definition(catalogue, json::As<Backend>{}),
              json::TypeDescription::reference("ggml::Backend"));
    type_definition(catalogue, json::As<GGMLDeviceType>{});

    const json::NamedType* backend = catalogue.find("ggml::Backend");
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->name, "Backend");
    EXPECT_EQ(backend->docs, " GGMLのバックエンドの種類");
    const auto& backend_variants = std::get<json::Enumeration>(backend->body).variants;
    // Asserted, not merely expected, because the entries are indexed right after; the same holds
    // for the device types below.
    ASSERT_EQ(backend_variants.size(), 5u);
    EXPECT_EQ(backend_variants[2].name, "Metal");
    EXPECT_EQ(backend_variants[2].docs, " Apple Metal バックエンド");
    EXPECT_EQ(backend_variants[2].shape, json::Shape::Unit);

    const json::NamedType* type = catalogue.find("ggml::GGMLDeviceType");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->docs, " GGMLのデバイスの種類");
    const auto& type_variants = std::get<json::Enumeration>(type->body).variants;
    ASSERT_EQ(type_variants.size(), 4u);
    EXPECT_EQ(type_variants[1].name, "DiscreteGpu");
    // The leading space is added by unit_enum_type(); the table in device_type.cpp holds the text
    // without it.
    EXPECT_EQ(type_variants[1].docs, " ディスクリート GPU（専用グラフィックスカード）");
    EXPECT_EQ(type_variants[3].docs, " その他アクセラレータ");
}

}  // namespace
}  // namespace razuvod::ggml
