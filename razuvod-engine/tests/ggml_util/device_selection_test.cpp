/*
 * Checks which of ggml's devices are offered to whisper.cpp and to llama.cpp, how the offered
 * entries are numbered and ranked, and how the device list is logged. The selection tests describe
 * a machine as fake devices, which select() turns into a ggml-shaped list and passes on as
 * snapshots, so their results don't depend on the hardware. The duplicate test also reads the
 * captured log, because a dropped device is reported there. The ranking tests build their entries
 * directly.
 */
#include "ggml_util/device_selection.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fake_devices.hpp"
#include "ggml_util/init_ggml.hpp"
#include "log/testing/log_capture.hpp"

namespace razuvod::engine {
namespace {

using ggml::Backend;
using ggml::GGMLDeviceType;
using log::testing::CapturedEvent;
using testing::ACCELERATOR;
using testing::CPU;
using testing::device_list;
using testing::DISCRETE;
using testing::FakeDevice;
using testing::INTEGRATED;

std::vector<std::string> names_of(const std::vector<GGMLDeviceInfo>& infos) {
    std::vector<std::string> names;
    for (const GGMLDeviceInfo& info : infos) {
        names.push_back(info.name);
    }
    return names;
}

// for_whisper picks the rules: true offers every GPU in ggml's order, false applies the filtering
// and order meant for llama.cpp.
std::vector<GGMLDeviceInfo> select(const std::vector<FakeDevice>& machine, bool for_whisper) {
    const auto devices = device_list(machine);
    return select_devices(snapshots_of(devices), for_whisper);
}

// For llama.cpp an integrated GPU is offered only when there is no discrete one: from cpu, igpu
// and dgpu Whisper gets two entries, llama.cpp just the Radeon. A discrete device whose
// description starts with RPC counts as remote and moves to the front. Whisper's list follows
// neither rule.
TEST(DeviceSelectionTest, GpusOfferedForWhisperAndForLlama) {
    const FakeDevice cpu{"AMD EPYC", CPU, Backend::Cpu};
    const FakeDevice blas{"BLAS", ACCELERATOR, Backend::Blas};
    const FakeDevice igpu{"Intel UHD 770", INTEGRATED, Backend::Vulkan};
    const FakeDevice dgpu{"Radeon RX 7600", DISCRETE, Backend::Vulkan, "0000:03:00.0"};
    const FakeDevice remote{"RPC[10.0.0.2:50052]", DISCRETE, Backend::Vulkan};
    // One is shorter than the prefix and the other has it in lower case, so both must stay
    // ordinary discrete GPUs. Their identifiers differ because llama.cpp's list would otherwise
    // drop one as a duplicate.
    const FakeDevice short_name{"RP", DISCRETE, Backend::Vulkan, "0000:04:00.0"};
    const FakeDevice lower_case{"rpc local", DISCRETE, Backend::Vulkan, "0000:05:00.0"};

    using Names = std::vector<std::string>;
    const struct {
        std::string_view machine_name;
        std::vector<FakeDevice> machine;
        Names for_whisper;
        Names for_llama;
    } cases[] = {
        {"cpu and accelerator only", {cpu, blas}, {}, {}},
        {"integrated only", {cpu, igpu}, {"Intel UHD 770"}, {"Intel UHD 770"}},
        {"integrated and discrete",
         {cpu, igpu, dgpu},
         {"Intel UHD 770", "Radeon RX 7600"},
         {"Radeon RX 7600"}},
        {"integrated and remote",
         {cpu, igpu, remote},
         {"Intel UHD 770", "RPC[10.0.0.2:50052]"},
         {"RPC[10.0.0.2:50052]"}},
        {"remote devices come first",
         {dgpu, remote},
         {"Radeon RX 7600", "RPC[10.0.0.2:50052]"},
         {"RPC[10.0.0.2:50052]", "Radeon RX 7600"}},
        {"only an exact RPC prefix is remote",
         {short_name, lower_case, igpu},
         {"RP", "rpc local", "Intel UHD 770"},
         {"RP", "rpc local"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_of(select(c.machine, true)), c.for_whisper) << c.machine_name;
        EXPECT_EQ(names_of(select(c.machine, false)), c.for_llama) << c.machine_name;
    }
}

class DuplicateGpuTest : public log::testing::LogCaptureTest {};

// GPU B shares GPU A's identifier and is dropped. C and D have no identifier, and two missing ones
// count as equal, so D is dropped as a duplicate of C.
TEST_F(DuplicateGpuTest, OnlyTheFirstDiscreteGpuOfAnIdentifierIsOfferedToLlama) {
    const std::vector<FakeDevice> machine = {
        {"GPU A", DISCRETE, Backend::Vulkan, "0000:01:00.0"},
        {"GPU B", DISCRETE, Backend::Vulkan, "0000:01:00.0"},
        {"GPU C", DISCRETE, Backend::Vulkan},
        {"GPU D", DISCRETE, Backend::Vulkan},
    };
    EXPECT_EQ(names_of(select(machine, false)), (std::vector<std::string>{"GPU A", "GPU C"}));
    EXPECT_EQ(events(), (std::vector<CapturedEvent>{
                            {log::Level::Warn, "razuvod_engine::ggml_util",
                             "Skip duplicate GPU device ID: 0000:01:00.0 (GPU B)"},
                            {log::Level::Warn, "razuvod_engine::ggml_util",
                             "Skip duplicate GPU device ID:  (GPU D)"},
                        }));

    // Whisper is offered every GPU, without a warning.
    EXPECT_EQ(select(machine, true).size(), 4u);
    // Captured events add up over the whole test, so a count of two means that the Whisper call
    // logged nothing.
    EXPECT_EQ(events().size(), 2u);
}

// The numbers that end an entry are same_name_index, device_index and ggml_device_index. The first
// counts per name and backend, so the Sycl GPU X starts at 0 again after two Vulkan ones. The last
// counts the CPU too, so the first GPU has 1. The identifiers differ to keep all three GPUs in the
// list.
TEST(DeviceSelectionTest, EntriesCountTheirIndicesInTheirListAndInGgmls) {
    const std::vector<FakeDevice> machine = {
        {"AMD EPYC", CPU, Backend::Cpu},
        {"GPU X", DISCRETE, Backend::Vulkan, "0000:01:00.0"},
        {"GPU X", DISCRETE, Backend::Vulkan, "0000:02:00.0"},
        {"GPU X", DISCRETE, Backend::Sycl, "0000:03:00.0"},
    };
    EXPECT_EQ(select(machine, false), (std::vector<GGMLDeviceInfo>{
                                          {"GPU X", Backend::Vulkan, DISCRETE, 0, 0, 1},
                                          {"GPU X", Backend::Vulkan, DISCRETE, 1, 1, 2},
                                          {"GPU X", Backend::Sycl, DISCRETE, 0, 2, 3},
                                      }));

    // device_index follows the result's order, not ggml's.
    const std::vector<FakeDevice> remote_last = {
        {"GPU X", DISCRETE, Backend::Vulkan, "0000:01:00.0"},
        {"RPC[host]", DISCRETE, Backend::Vulkan},
    };
    EXPECT_EQ(select(remote_last, false), (std::vector<GGMLDeviceInfo>{
                                              {"RPC[host]", Backend::Vulkan, DISCRETE, 0, 0, 1},
                                              {"GPU X", Backend::Vulkan, DISCRETE, 0, 1, 0},
                                          }));
}

// Lower keys are preferred. Metal gets 0 whatever its type, and keys 1 to 4 ignore the ggml index,
// here 9. Any other pairing gets 5 plus the index, so a discrete Cpu entry at index 2 has 7. That
// sum stops at the largest value: MAX must not wrap round to a small, preferred key.
TEST(DevicePreferenceTest, KeysRankBackendsAndKinds) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const struct {
        Backend backend;
        GGMLDeviceType type;
        std::uint64_t ggml_device_index;
        std::uint64_t key;
    } cases[] = {
        {Backend::Metal, INTEGRATED, 9, 0},  {Backend::Metal, DISCRETE, 9, 0},
        {Backend::Vulkan, DISCRETE, 9, 1},   {Backend::Sycl, DISCRETE, 9, 2},
        {Backend::Sycl, INTEGRATED, 9, 3},   {Backend::Vulkan, INTEGRATED, 9, 4},
        {Backend::Cpu, INTEGRATED, 9, 4},    {Backend::Blas, INTEGRATED, 9, 4},
        {Backend::Cpu, DISCRETE, 2, 7},      {Backend::Sycl, ACCELERATOR, 0, 5},
        {Backend::Blas, DISCRETE, MAX, MAX},
    };
    for (const auto& c : cases) {
        const GGMLDeviceInfo info{"GPU", c.backend, c.type, 0, 0, c.ggml_device_index};
        EXPECT_EQ(preference_key(info), c.key) << json::debug_text(info);
    }
}

// The keys are 4, 0 and 5 + 2 = 7, so only the Metal entry moves.
TEST(DevicePreferenceTest, SortIsStableByKey) {
    const GGMLDeviceInfo vulkan_integrated{"iGPU", Backend::Vulkan, INTEGRATED, 0, 0, 0};
    const GGMLDeviceInfo metal{"Apple M2", Backend::Metal, INTEGRATED, 0, 1, 1};
    const GGMLDeviceInfo cpu_discrete{"dGPU", Backend::Cpu, DISCRETE, 0, 2, 2};
    EXPECT_EQ(sort_by_preferred_device({vulkan_integrated, metal, cpu_discrete}),
              (std::vector<GGMLDeviceInfo>{metal, vulkan_integrated, cpu_discrete}));

    // Both keys are 1, so the input order decides, although the second has the lower ggml index.
    const GGMLDeviceInfo first{"GPU 1", Backend::Vulkan, DISCRETE, 0, 0, 5};
    const GGMLDeviceInfo second{"GPU 2", Backend::Vulkan, DISCRETE, 0, 1, 3};
    EXPECT_EQ(sort_by_preferred_device({first, second}),
              (std::vector<GGMLDeviceInfo>{first, second}));
    EXPECT_TRUE(sort_by_preferred_device({}).empty());
}

// A line holds description, backend, type and identifier. Without an identifier the last colon
// stays, so the number of separators is the same.
TEST(DeviceListLogTextTest, OneLinePerDeviceWithItsIdentifierOrNothing) {
    const auto devices = device_list({
        {"AMD EPYC", CPU, Backend::Cpu},
        {"Radeon RX 7600", DISCRETE, Backend::Vulkan, "0000:03:00.0"},
    });
    EXPECT_EQ(
        device_list_log_text(devices),
        "ggml devices:\n  AMD EPYC:Cpu:Cpu:\n  Radeon RX 7600:Vulkan:DiscreteGpu:0000:03:00.0");
    EXPECT_EQ(device_list_log_text({}), "ggml devices:");
}

}  // namespace
}  // namespace razuvod::engine
