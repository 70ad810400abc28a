/*
 * Checks how a stored device choice is matched to the devices present now, and how such an entry
 * is printed, written as JSON and read back. Resolving runs on fake device lists, where a device's
 * index is its position. The JSON tests share one sample entry and its expected text, so writing
 * and reading are held to the same form.
 */
#include "ggml_util/ggml_device_info.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fake_devices.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

using ggml::Backend;
using ggml::GGMLDeviceType;
using testing::device_list;
using testing::DISCRETE;

// The device at ggml_device_index wins if its name and backend match, even with a stale
// same_name_index of 7. Otherwise same_name_index counts through the devices of that name and
// backend: index 0 is now the CPU, so number 1 of the Vulkan GPU X devices gives position 2. An
// index past the list, here 4 of 4 devices, resolves to nothing, although a first Vulkan GPU X
// exists.
TEST(ResolveDeviceTest, FindsTheStoredDeviceByIndexThenByNameAndBackend) {
    const auto devices = device_list({
        {"AMD EPYC", GGMLDeviceType::Cpu, Backend::Cpu},
        {"GPU X", DISCRETE, Backend::Vulkan, "0000:01:00.0"},
        {"GPU X", DISCRETE, Backend::Vulkan, "0000:02:00.0"},
        {"GPU X", DISCRETE, Backend::Sycl, "0000:03:00.0"},
    });
    const struct {
        std::string_view what;
        GGMLDeviceInfo info;
        std::optional<std::size_t> resolved;
    } cases[] = {
        {"index still right, same-name index stale",
         {"GPU X", Backend::Vulkan, DISCRETE, 7, 0, 2},
         2},
        {"index moved: the second of its name", {"GPU X", Backend::Vulkan, DISCRETE, 1, 0, 0}, 2},
        {"index moved: the first of its name and backend",
         {"GPU X", Backend::Sycl, DISCRETE, 0, 0, 1},
         3},
        {"fewer devices of its name now", {"GPU X", Backend::Vulkan, DISCRETE, 2, 0, 0}, {}},
        {"index past the list", {"GPU X", Backend::Vulkan, DISCRETE, 0, 0, 4}, {}},
        {"no device of its name", {"GPU Y", Backend::Vulkan, DISCRETE, 0, 0, 1}, {}},
        {"its name on another backend only", {"GPU X", Backend::Metal, DISCRETE, 0, 0, 1}, {}},
    };
    for (const auto& c : cases) {
        const auto device = resolve_device(c.info, devices);
        if (c.resolved) {
            // An empty optional never equals a device, so this also fails when nothing was found.
            EXPECT_EQ(device, devices[*c.resolved]) << c.what;
        } else {
            EXPECT_EQ(device, std::nullopt) << c.what;
        }
    }
}

// The three indices differ so that swapped fields would show, and the quotes in the name exercise
// escaping.
const GGMLDeviceInfo QUOTED{"GPU \"X\"", Backend::Vulkan, DISCRETE, 1, 2, 3};
constexpr std::string_view QUOTED_JSON =
    R"({"name":"GPU \"X\"","backend":"Vulkan","device_type":"DiscreteGpu",)"
    R"("same_name_index":1,"device_index":2,"ggml_device_index":3})";

TEST(GGMLDeviceInfoTest, DebugFormListsTheSixFields) {
    EXPECT_EQ(json::debug_text(QUOTED),
              "GGMLDeviceInfo { name: \"GPU \\\"X\\\"\", backend: Vulkan, device_type: "
              "DiscreteGpu, same_name_index: 1, device_index: 2, ggml_device_index: 3 }");
}

TEST(GGMLDeviceInfoTest, JsonIsWrittenInFieldOrderAndReadBack) {
    std::string text;
    json::Writer writer(text);
    write_json(writer, QUOTED);
    EXPECT_EQ(text, QUOTED_JSON);
    EXPECT_EQ(json::read<GGMLDeviceInfo>(json::parse(text).value()), QUOTED);

    // The largest 64-bit value has no exact double, so the round trip would fail if numbers passed
    // through floating point.
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const GGMLDeviceInfo largest{"", Backend::Blas, GGMLDeviceType::Accelerator, MAX, MAX, MAX};
    std::string largest_text;
    json::Writer largest_writer(largest_text);
    write_json(largest_writer, largest);
    EXPECT_EQ(json::read<GGMLDeviceInfo>(json::parse(largest_text).value()), largest);

    // An array is accepted too, with its values taken in field order.
    const auto array = json::parse(R"(["GPU \"X\"","Vulkan","DiscreteGpu",1,2,3])").value();
    EXPECT_EQ(json::read<GGMLDeviceInfo>(array), QUOTED);
}

// Each text is well-formed JSON, so the refusal comes from json::read and not from the parser.
// Variant names are case-sensitive, and negative or fractional numbers are refused instead of
// converted. An array with a seventh element is refused, not cut short.
TEST(GGMLDeviceInfoTest, ReadingRefusesIncompleteOrWrongValues) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {R"({"name":"G","backend":"Vulkan","device_type":"DiscreteGpu","same_name_index":0,)"
         R"("device_index":0})",
         "missing field `ggml_device_index`"},
        {R"({"name":"G","backend":"vulkan","device_type":"DiscreteGpu","same_name_index":0,)"
         R"("device_index":0,"ggml_device_index":0})",
         "unknown variant `vulkan`, expected one of `Cpu`, `Vulkan`, `Metal`, `Sycl`, `Blas`"},
        {R"({"name":"G","backend":"Vulkan","device_type":"DiscreteGpu","same_name_index":-1,)"
         R"("device_index":0,"ggml_device_index":0})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"name":"G","backend":"Vulkan","device_type":"DiscreteGpu","same_name_index":0,)"
         R"("device_index":1.5,"ggml_device_index":0})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"name":null,"backend":"Vulkan","device_type":"DiscreteGpu","same_name_index":0,)"
         R"("device_index":0,"ggml_device_index":0})",
         "invalid type: null, expected a string"},
        {R"(["G","Vulkan","DiscreteGpu",0,0,0,0])",
         "invalid length 7, expected fewer elements in array"},
        {R"("GPU")", R"(invalid type: string "GPU", expected struct GGMLDeviceInfo)"},
    };
    for (const auto& c : cases) {
        const auto read = json::read<GGMLDeviceInfo>(json::parse(c.text).value());
        // The error may be read only when there is no value, so an accepted text ends the test
        // here.
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace razuvod::engine
