/*
 * Checks the system report and the GPU memory figures: how raw byte counts become the printed
 * text, the JSON and the type description. Plain snapshots and device properties go in through
 * make_sys_info, so exact output can be compared without asking the real machine. Device lines are
 * already formatted text by the time they reach the report's graphics list. Type descriptions are
 * registered in a catalogue first and then looked up by their full path.
 */
#include "ggml_util/system_info.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

using ggml::GGMLDeviceType;

constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;

// Used memory is total less free, so 8 GiB with 6 GiB free gives 2.00. If free exceeds total the
// result is 0, where an unsigned subtraction would wrap to a huge number. A device that reports no
// memory shows zeros and is still printed.
TEST(GpuDevicePropertiesTest, MemoryInUseIsTotalLessFree) {
    const struct {
        std::string_view what;
        std::optional<ggml::DeviceMemory> memory;
        GGMLDeviceType type;
        std::string_view printed;
    } cases[] = {
        {"memory reported", ggml::DeviceMemory{.total = 8 * GIB, .free = 6 * GIB},
         GGMLDeviceType::DiscreteGpu, "GPU (Discrete) - Memory: 8.00 GiB, Used: 2.00 GiB"},
        {"no memory reported", std::nullopt, GGMLDeviceType::Cpu,
         "GPU (CPU) - Memory: 0.00 GiB, Used: 0.00 GiB"},
        {"free exceeds total", ggml::DeviceMemory{.total = GIB, .free = 2 * GIB},
         GGMLDeviceType::IntegratedGpu, "GPU (Integrated) - Memory: 1.00 GiB, Used: 0.00 GiB"},
        {"accelerator", ggml::DeviceMemory{.total = GIB / 2, .free = GIB / 4},
         GGMLDeviceType::Accelerator, "GPU (Accelerator) - Memory: 0.50 GiB, Used: 0.25 GiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(GpuDeviceProperties::from_device("GPU", c.memory, c.type)), c.printed)
            << c.what;
    }
}

// The total is exactly 16 GiB and the used part 4.25 GiB. Both have an exact float form, so the
// tests can compare them with plain equality.
const SystemSnapshot MACHINE{.os = "Debian GNU/Linux",
                             .os_version = "12",
                             .kernel_version = "6.1.0-18-amd64",
                             .processor = "AMD Ryzen 7 7700X 8-Core Processor",
                             .total_memory = 17179869184u,
                             .used_memory = 4 * GIB + GIB / 4};

// The name and version of the system share one line. Each device gets a line indented by four
// spaces, and no line break follows the last one.
TEST(SysInfoTest, PrintedFormListsEveryField) {
    const std::vector<GpuDeviceProperties> devices = {
        GpuDeviceProperties::from_device("AMD Ryzen 7", std::nullopt, GGMLDeviceType::Cpu),
        GpuDeviceProperties::from_device("Radeon RX 7600",
                                         ggml::DeviceMemory{.total = 8 * GIB, .free = 7 * GIB},
                                         GGMLDeviceType::DiscreteGpu),
    };
    const SysInfo info = make_sys_info(MACHINE, devices);
    EXPECT_EQ(info.memory, 16.0f);
    EXPECT_EQ(info.memory_used, 4.25f);
    EXPECT_EQ(to_string(info),
              "System information: \nOS: Debian GNU/Linux 12\n"
              "Processor: AMD Ryzen 7 7700X 8-Core Processor\n"
              "Kernel version: 6.1.0-18-amd64\nMemory: 16.00 GiB\nMemory Used: 4.25 GiB\n"
              "Graphics:\n    AMD Ryzen 7 (CPU) - Memory: 0.00 GiB, Used: 0.00 GiB\n"
              "    Radeon RX 7600 (Discrete) - Memory: 8.00 GiB, Used: 1.00 GiB");
}

// Labels and separators are printed even when there is nothing to put after them. That includes
// the line break and indent after the graphics heading, so the text ends in four spaces.
TEST(SysInfoTest, WithoutDevicesGraphicsIsEmptyAndUnknownsStayEmpty) {
    const SysInfo info = make_sys_info(SystemSnapshot{}, {});
    EXPECT_TRUE(info.graphics.empty());
    EXPECT_EQ(to_string(info),
              "System information: \nOS:  \nProcessor: \nKernel version: \nMemory: 0.00 GiB\n"
              "Memory Used: 0.00 GiB\nGraphics:\n    ");
}

// A whole number of GiB is written without a fraction, as 16, so reading back has to accept an
// integer for a floating-point field.
TEST(SysInfoTest, JsonUsesCamelCaseKeysInFieldOrderAndReadsBack) {
    const SysInfo info = make_sys_info(MACHINE, std::vector{GpuDeviceProperties::from_device(
                                                    "CPU", std::nullopt, GGMLDeviceType::Cpu)});
    std::string text;
    json::Writer writer(text);
    write_json(writer, info);
    EXPECT_EQ(text, R"({"os":"Debian GNU/Linux","osVersion":"12",)"
                    R"("processor":"AMD Ryzen 7 7700X 8-Core Processor",)"
                    R"("kernelVersion":"6.1.0-18-amd64","memory":16,"memoryUsed":4.25,)"
                    R"("graphics":["CPU (CPU) - Memory: 0.00 GiB, Used: 0.00 GiB"]})");
    EXPECT_EQ(json::read<SysInfo>(json::parse(text).value()), info);
}

// With both memoryUsed and graphics absent, the error names the earlier field. An unknown key such
// as os_version is not itself reported; what counts is that osVersion is missing. A number in
// quotes is not converted.
TEST(SysInfoTest, ReadingRefusesMissingOrMistypedFields) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {R"({"os":"","osVersion":"","processor":"","kernelVersion":"","memory":1})",
         "missing field `memoryUsed`"},
        {R"({"os":"","os_version":"","processor":"","kernelVersion":"","memory":1,)"
         R"("memoryUsed":1,"graphics":[]})",
         "missing field `osVersion`"},
        {R"({"os":"","osVersion":"","processor":"","kernelVersion":"","memory":"16",)"
         R"("memoryUsed":1,"graphics":[]})",
         R"(invalid type: string "16", expected f32)"},
        {R"({"os":"","osVersion":"","processor":"","kernelVersion":"","memory":1,)"
         R"("memoryUsed":1,"graphics":[1]})",
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        const auto read = json::read<SysInfo>(json::parse(c.text).value());
        // Ends the test at the first text that is accepted, since there would be no error to read.
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

// type_definition has two results: it enters the structure in the catalogue and returns a
// reference by path. It must therefore run before find(), which would otherwise have no entry to
// return.
TEST(SysInfoTest, TypeDefinitionNamesTheFieldsWithTheirDocs) {
    json::TypeCatalogue catalogue;
    EXPECT_EQ(SysInfo::type_definition(catalogue),
              json::TypeDescription::reference("razuvod_engine::util::system_info::SysInfo"));
    const json::NamedType* entry = catalogue.find("razuvod_engine::util::system_info::SysInfo");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "SysInfo");
    EXPECT_EQ(entry->module_path, "razuvod_engine::util::system_info");
    EXPECT_EQ(
        entry->docs,
        " システム情報を保持する構造体です。OS、プロセッサ、メモリ、グラフィックス情報を含みま"
        "す。");

    const auto& structure = std::get<json::Structure>(entry->body);
    std::vector<std::string> keys;
    // The JSON key is worked out from the field and the structure's renaming rule, so this list
    // has to agree with the keys that write_json produces.
    for (const json::Field& field : structure.fields) {
        keys.push_back(json::json_key(field, structure.attributes.rename_all));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "osVersion", "processor", "kernelVersion",
                                              "memory", "memoryUsed", "graphics"}));
    // The positions follow field order: 1 is osVersion, 4 is memory and 6 is graphics. The doc
    // texts keep their leading space.
    EXPECT_EQ(structure.fields[1].docs, " OS バージョン");
    EXPECT_EQ(structure.fields[4].type, json::TypeDescription(json::Primitive::F32));
    EXPECT_EQ(structure.fields[6].docs, " グラフィックスデバイス情報の文字列リスト");
    EXPECT_EQ(structure.fields[6].type, json::list_type(catalogue, json::string_type(catalogue)));
}

// These figures stay in bytes, unlike the report, which converts to GiB. Used memory again stops
// at 0 when free exceeds total, and no memory information gives zeros for both.
TEST(GpuVramTest, UsedIsTotalLessFreeAndZeroForAnUnresolvedDevice) {
    EXPECT_EQ(GpuVram::from_memory(ggml::DeviceMemory{.total = 8 * GIB, .free = 6 * GIB}),
              (GpuVram{.total = 8 * GIB, .used = 2 * GIB}));
    EXPECT_EQ(GpuVram::from_memory(ggml::DeviceMemory{.total = GIB, .free = 2 * GIB}),
              (GpuVram{.total = GIB, .used = 0}));
    EXPECT_EQ(GpuVram::from_memory(std::nullopt), (GpuVram{.total = 0, .used = 0}));

    std::string text;
    json::Writer writer(text);
    write_json(writer, GpuVram{.total = 8 * GIB, .used = 2 * GIB});
    EXPECT_EQ(text, R"({"total":8589934592,"used":2147483648})");
}

TEST(GpuVramTest, TypeDefinitionDocumentsBothFields) {
    json::TypeCatalogue catalogue;
    // Called only to register the type; the returned reference is not needed here.
    GpuVram::type_definition(catalogue);
    const json::NamedType* entry = catalogue.find("razuvod_engine::util::system_info::GpuVram");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "GpuVram");
    EXPECT_EQ(entry->docs, " GPUのVRAM情報");
    const auto& fields = std::get<json::Structure>(entry->body).fields;
    // Fatal, because the lines below index both fields.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "total");
    EXPECT_EQ(fields[0].docs,
              " 合計VRAMサイズ（バイト単位）\n\n "
              "この量は物理的に搭載されたtotalとは異なる場合があります。");
    EXPECT_EQ(fields[0].type, json::TypeDescription(json::Primitive::U64));
    EXPECT_EQ(fields[1].docs, " 使用中のVRAMサイズ（バイト単位）");
}

}  // namespace
}  // namespace razuvod::engine
