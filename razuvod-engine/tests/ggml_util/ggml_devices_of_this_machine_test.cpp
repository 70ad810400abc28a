// The real ggml of this process, on whatever machine runs the tests: one CPU device, and any GPU
// devices the build's back ends find there.

#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ggml/device.hpp"
#include "ggml_util/device_selection.hpp"
#include "ggml_util/init_ggml.hpp"
#include "ggml_util/library_log_hooks.hpp"
#include "ggml_util/system_info.hpp"
#include "log/testing/log_capture.hpp"

namespace razuvod::engine {
namespace {

using log::testing::CapturedEvent;

bool is_gpu_type(ggml::GGMLDeviceType type) {
    return type == ggml::GGMLDeviceType::IntegratedGpu || type == ggml::GGMLDeviceType::DiscreteGpu;
}

// A missing CPU device is recorded as a non-fatal failure, and the caller goes on with a default
// device. The fatal ASSERT macros can't be used in a function that returns a value.
ggml::GGMLDevice the_cpu_device() {
    for (const ggml::GGMLDevice& device : ggml::list_devices()) {
        if (device.device_type == ggml::GGMLDeviceType::Cpu) {
            return device;
        }
    }
    ADD_FAILURE() << "ggml lists no CPU device";
    return {};
}

TEST(GgmlDevicesOfThisMachineTest, OneCpuDeviceAndOnlyGpusToOffer) {
    const std::vector<ggml::GGMLDevice> devices = ggml::list_devices();
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(),
                            [](const ggml::GGMLDevice& device) {
                                return device.device_type == ggml::GGMLDeviceType::Cpu;
                            }),
              1);
    // count_if returns a signed count; the cast lets it be compared with the list sizes. On a
    // machine without GPUs it is 0 and both lists must be empty.
    const auto gpus = static_cast<std::size_t>(std::count_if(
        devices.begin(), devices.end(),
        [](const ggml::GGMLDevice& device) { return is_gpu_type(device.device_type); }));

    // Whisper is offered every GPU; llama.cpp a selection of them; neither ever the CPU.
    const std::vector<GGMLDeviceInfo> for_whisper = list_available_backends(true);
    const std::vector<GGMLDeviceInfo> for_llama = list_available_backends(false);
    EXPECT_EQ(for_whisper.size(), gpus);
    // Fewer are possible, since duplicates and integrated GPUs next to discrete ones are left out
    // for llama.cpp.
    EXPECT_LE(for_llama.size(), gpus);
    for (const auto* offered : {&for_whisper, &for_llama}) {
        for (const GGMLDeviceInfo& info : *offered) {
            EXPECT_TRUE(is_gpu_type(info.device_type)) << info.name;
        }
        // Sorting may reorder the entries but must not drop one.
        EXPECT_EQ(sort_by_preferred_device(*offered).size(), offered->size());
    }

    // A stored entry of the CPU device still resolves to it.
    const ggml::GGMLDevice cpu = the_cpu_device();
    // An entry's name holds the device's description, not its ggml name, so the description is
    // what has to match at cpu.index.
    const GGMLDeviceInfo stored{
        cpu.description, ggml::Backend::Cpu, ggml::GGMLDeviceType::Cpu, 0, 0, cpu.index};
    EXPECT_EQ(stored.get_ggml_device(), cpu);
}

TEST(GgmlDevicesOfThisMachineTest, SystemInformationShowsEveryDeviceAndTheCpu) {
    const SysInfo info = get_sys_info();
    EXPECT_EQ(info.graphics.size(), ggml::list_devices().size());
    // Only the start of the line is compared, because the amounts of memory depend on the machine.
    const std::string cpu = the_cpu_device().description + " (CPU) - Memory: ";
    EXPECT_TRUE(std::any_of(info.graphics.begin(), info.graphics.end(),
                            [&](const std::string& line) { return line.starts_with(cpu); }));
    EXPECT_GT(info.memory, 0.0f);
    EXPECT_FALSE(info.kernel_version.empty());
}

class LibraryLogsTest : public log::testing::LogCaptureTest {};

TEST_F(LibraryLogsTest, HooksInStartUpOrderLeaveEachLibraryUnderItsTarget) {
    // The target of a message that ggml's current callback receives.
    const auto ggml_target = [&]() -> std::string {
        ggml_log_callback callback = nullptr;
        void* user_data = nullptr;
        ggml_log_get(&callback, &user_data);
        // Comparing the counts before and after ties the last event to this call. If the callback
        // logged nothing, or more than one event, the result is a text that matches no target.
        const std::size_t before = events().size();
        callback(GGML_LOG_LEVEL_WARN, "message\n", user_data);
        const auto after = events();
        return after.size() == before + 1 ? after.back().target : "(no event)";
    };

    // llama.cpp and whisper.cpp also install their callback as ggml's.
    install_llama_log_hook();
    EXPECT_EQ(ggml_target(), "llama.cpp");
    install_whisper_log_hook();
    EXPECT_EQ(ggml_target(), "whisper.cpp");
    // This comes after both library hooks because each of them takes over ggml's callback. In the
    // opposite order ggml's own messages would appear under whisper.cpp or llama.cpp.
    init_ggml();
    EXPECT_EQ(ggml_target(), "ggml");

    // llama.cpp's hook is installed once per process only.
    install_llama_log_hook();
    EXPECT_EQ(ggml_target(), "ggml");
}

TEST_F(LibraryLogsTest, InitGgmlLogsTheDeviceList) {
    init_ggml();
    const ggml::GGMLDevice cpu = the_cpu_device();
    // The leading line break ties the match to the start of a line, so the text can't be found in
    // the middle of another device's entry.
    const std::string cpu_line =
        "\n  " + cpu.description + ":Cpu:Cpu:" + cpu.device_id.value_or("");
    const std::vector<CapturedEvent> logged = events();
    // The fixture starts each test with an empty sink, so exactly one event means that init_ggml
    // logs the list once and nothing else. The check is fatal because the lines below index the
    // first event.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Info);
    EXPECT_EQ(logged[0].target, "razuvod_engine::ggml_util");
    const std::string& text = logged[0].message;
    EXPECT_TRUE(text.starts_with("ggml devices:")) << text;
    EXPECT_NE(text.find(cpu_line), std::string::npos) << text;
    // One line per device.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              static_cast<std::ptrdiff_t>(ggml::list_devices().size()));
}

}  // namespace
}  // namespace razuvod::engine
