// The back-end lists over synthetic device lists, the device each library will use, and the
// thread count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "ggml_util/device_selection.hpp"
#include "host/headless_host.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "recording/device_commands.hpp"
#include "recording/ggml_device_properties.hpp"
#include "recording/setup_commands.hpp"
#include "runtime/processors.hpp"
#include "settings/managed_settings.hpp"
#include "testing/narrowed_cpus.hpp"

namespace razuvod::app {
namespace {

using engine::DeviceSnapshot;
using ggml::Backend;
using ggml::GGMLDeviceType;
using setup::GGMLDeviceProperties;

// These two names keep the tables below short; the CPU and accelerator rows spell their type out
// in full.
constexpr auto DISCRETE = GGMLDeviceType::DiscreteGpu;
constexpr auto INTEGRATED = GGMLDeviceType::IntegratedGpu;

// The devices of the tensor library, each at its place in the list.
std::vector<DeviceSnapshot> listing(std::vector<DeviceSnapshot> devices) {
    // The list is taken by value, so the positions go into the function's own copy. gpu() sets no
    // position, so without this loop two GPUs called R9 would be equal in every field. Behind a
    // CPU entry they get 1 and 2.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i].position = i;
    }
    return devices;
}

// Builds a snapshot of whatever type and back end it is given, so the CPU and accelerator rows use
// it too. The identifier is absent unless a case passes one, and only the repeated-identifier case
// does.
DeviceSnapshot gpu(std::string name, GGMLDeviceType type, Backend backend = Backend::Vulkan,
                   std::optional<std::string> id = std::nullopt) {
    return {.description = std::move(name),
            .device_id = std::move(id),
            .device_type = type,
            .backend = backend};
}

// Runs the selection and the conversion to GGMLDeviceProperties in one go, so a case covers both
// steps. True selects by the rules of whisper.cpp, false by those of llama.cpp.
std::vector<GGMLDeviceProperties> backends(const std::vector<DeviceSnapshot>& devices,
                                           bool for_whisper) {
    return setup::backend_list(engine::select_devices(devices, for_whisper));
}

// Spells an expected entry. The index defaults to 0, which is what a name gets when it occurs once
// and what the first of several equal names gets.
GGMLDeviceProperties properties(std::string name, GGMLDeviceType type,
                                std::uint64_t same_name_index = 0,
                                Backend backend = Backend::Vulkan) {
    return {.name = std::move(name),
            .backend = backend,
            .device_type = type,
            .same_name_index = same_name_index};
}

TEST(BackendLists, FollowTheSelectionOfEachLibrary) {
    struct Case {
        const char* what;
        std::vector<DeviceSnapshot> devices;
        bool for_whisper;
        std::vector<GGMLDeviceProperties> expected;
    };
    // Expected lists are compared in order. The RPC device differs from R9 only in name and
    // position, so its move to the front rests on the name. Where pci:1 occurs twice, the first
    // entry stays and gives the name, R9 and not "R9 again". For whisper.cpp the iGPU at position
    // 0 ends up behind both Metal devices, whose indices 0 and 1 follow positions 1 and 2.
    const std::vector<Case> cases = {
        {"identical GPUs are told apart",
         listing({gpu("CPU", GGMLDeviceType::Cpu, Backend::Cpu), gpu("R9", DISCRETE),
                  gpu("R9", DISCRETE)}),
         true,
         {properties("R9", DISCRETE, 0), properties("R9", DISCRETE, 1)}},
        {"a repeated device identifier is one GPU for llama.cpp",
         listing({gpu("R9", DISCRETE, Backend::Vulkan, "pci:1"),
                  gpu("R9 again", DISCRETE, Backend::Vulkan, "pci:1")}),
         false,
         {properties("R9", DISCRETE)}},
        {"remote devices come first for llama.cpp",
         listing({gpu("R9", DISCRETE), gpu("RPC[10.0.0.2:50052]", DISCRETE)}),
         false,
         {properties("RPC[10.0.0.2:50052]", DISCRETE), properties("R9", DISCRETE)}},
        {"an integrated GPU only without a discrete one for llama.cpp",
         listing({gpu("iGPU", INTEGRATED), gpu("R9", DISCRETE)}),
         false,
         {properties("R9", DISCRETE)}},
        {"an integrated GPU alone",
         listing({gpu("iGPU", INTEGRATED), gpu("NPU", GGMLDeviceType::Accelerator)}),
         false,
         {properties("iGPU", INTEGRATED)}},
        {"whisper.cpp takes both kinds, Metal first, indices from the listing order",
         listing({gpu("iGPU", INTEGRATED), gpu("M", INTEGRATED, Backend::Metal),
                  gpu("M", INTEGRATED, Backend::Metal)}),
         true,
         {properties("M", INTEGRATED, 0, Backend::Metal),
          properties("M", INTEGRATED, 1, Backend::Metal), properties("iGPU", INTEGRATED)}},
        {"no GPU", listing({gpu("CPU", GGMLDeviceType::Cpu, Backend::Cpu)}), false, {}},
    };
    // EXPECT_EQ does not leave the loop, so one failing row does not hide the next; the row's text
    // tells which one failed.
    for (const Case& c : cases) {
        EXPECT_EQ(backends(c.devices, c.for_whisper), c.expected) << c.what;
    }
}

TEST(BackendLists, AreWrittenInSnakeCaseAndDocumented) {
    std::string text;
    json::Writer writer(text);
    // The writer puts its output into the string it was built on, so text can be read straight
    // after the call. Comparing the whole string fixes the order of the keys and the spelling of
    // the enum values as well as the names.
    write_json(writer, properties("R9", DISCRETE, 1));
    EXPECT_EQ(
        text,
        R"({"name":"R9","backend":"Vulkan","device_type":"DiscreteGpu","same_name_index":1})");

    json::TypeCatalogue catalogue;
    // The definition has to be entered into the catalogue first; the lookup below finds it by
    // module path and type name.
    GGMLDeviceProperties::type_definition(catalogue);
    const json::NamedType* entry =
        catalogue.find(json::type_identity("razuvod_lib::setup", "GGMLDeviceProperties"));
    // This must stop the test, since the lines below read through the pointer.
    ASSERT_NE(entry, nullptr);
    // The leading space and the empty line between paragraphs are part of the expected text, so
    // trimming the docs would fail here.
    EXPECT_EQ(entry->docs,
              " GGMLデバイスのプロパティ\n\n この情報を元に、ggmlのデバイスを特定します。");
    std::vector<std::string> field_docs;
    // The body is a variant; if it held anything but a Structure, std::get would throw and the
    // test would fail. The docs are gathered in field order, so a reordered struct fails too.
    for (const json::Field& field : std::get<json::Structure>(entry->body).fields) {
        field_docs.push_back(field.docs);
    }
    EXPECT_EQ(field_docs,
              (std::vector<std::string>{" GPUの名前", " 使用するバックエンド", " デバイスの種類",
                                        " 同名デバイスが存在する場合の区別用インデックス\n\n "
                                        "同名デバイス内でのインデックスを指定します。"}));
}

class WillUseDeviceTest : public ::testing::Test {
  protected:
    // The benchmark data is canned: it counts as running, has no fatal error and holds no results,
    // so no measurement can favour a device. The list_devices function captures this and reads the
    // devices member when it is called, which lets a test change the list; the returned sources
    // must not outlive the fixture.
    bench::BenchSources sources() {
        return {
            .list_devices = [this](bench::GGMLGpuExecutor) { return devices; },
            .llm = {.state_receiver = {},
                    .is_running = [] { return true; },
                    .fatal_error = [] { return std::nullopt; },
                    .cached_results =
                        [] { return std::vector<engine::llm::LlmMicrobenchDeviceResult>{}; }},
            .whisper = {.state_receiver = {},
                        .is_running = [] { return true; },
                        .fatal_error = [] { return std::nullopt; },
                        .cached_results =
                            [] { return std::vector<engine::WhisperMicrobenchDeviceResult>{}; }}};
    }

    // R9 is at position 0 and R7 at 1, so R9 is the default answer, and an answer of R7 can only
    // come from the saved setting.
    std::vector<engine::GGMLDeviceInfo> devices =
        engine::select_devices(listing({gpu("R9", DISCRETE), gpu("R7", DISCRETE)}), true);
    ManagedSettings settings;
};

TEST_F(WillUseDeviceTest, ASavedDeviceThatIsGoneGivesTheDefaultOne) {
    // The guard from lock() is a temporary that ends with this statement, so the settings are free
    // again when will_use_device is given them.
    settings.lock()->whisper_cpp_gpu_device_info =
        ggml::GGMLDeviceSettings{.name = "R7", .backend = Backend::Vulkan, .same_name_index = 0};
    EXPECT_EQ(
        system::will_use_device(settings, bench::GGMLGpuExecutor::WhisperCpp, sources())->name,
        "R7");

    // Index 1 asks for a second R7, but the list has one, at index 0. The name alone is not enough
    // to match, so the choice falls back to R9.
    settings.lock()->whisper_cpp_gpu_device_info =
        ggml::GGMLDeviceSettings{.name = "R7", .backend = Backend::Vulkan, .same_name_index = 1};
    EXPECT_EQ(
        system::will_use_device(settings, bench::GGMLGpuExecutor::WhisperCpp, sources())->name,
        "R9");

    // With no devices there is nothing to fall back to: the answer is empty, although the settings
    // still name R7.
    devices.clear();
    EXPECT_EQ(system::will_use_device(settings, bench::GGMLGpuExecutor::WhisperCpp, sources()),
              std::nullopt);
}

TEST(GpuVram, IsZeroWhenNoDeviceResolves) {
    // The commands below ask the real machine, so the expected zeros hold only where llama.cpp
    // finds no GPU.
    if (!engine::list_available_backends(false).empty()) {
        GTEST_SKIP() << "This machine has a GPU for llama.cpp";
    }
    HeadlessHost host(commands::command_table());
    // Default settings name no saved device, and the command looks them up in the host's state.
    host.state().manage(std::make_shared<ManagedSettings>());
    const Answer answer = testing::call(host, "get_gpu_vram", R"({"executor": "LLamaCpp"})");
    // A missing device is an ordinary answer here, not a rejection: the memory query gives two
    // zeros and the device query gives null.
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json, "[0,0]");
    EXPECT_EQ(testing::call(host, "get_will_use_gpu_device", R"({"executor": "LLamaCpp"})").json,
              "null");
}

TEST(MaxNumThreads, CountsTheProcessorsOfTheThreadUpToFour) {
    const unsigned processors = rt::logical_processors();
    // 1 and 2 lie below the cap and come back as they are; 6 lies above it and gives min(6, 4) =
    // 4.
    for (unsigned allowed : {1U, 2U, 6U}) {
        // A machine cannot be narrowed to more processors than it has. With 4 processors the value
        // 6 is left out, and the cap is then not exercised.
        if (allowed > processors) {
            continue;
        }
        test_support::on_first_cpus(allowed, [allowed] {
            const auto threads = commands::bodies::setup_get_max_num_threads();
            // A failed ASSERT returns from this lambda only, so the loop still goes on to the next
            // count.
            ASSERT_TRUE(threads.has_value());
            EXPECT_EQ(threads->value, std::min(allowed, 4U)) << allowed;
        });
    }
}

}  // namespace
}  // namespace razuvod::app
