// The real ggml of this process: the machines these tests run on register its CPU back end only.

#include <ggml.h>
#include <gtest/gtest.h>

#include "ggml/device.hpp"
#include "ggml_util/device_selection.hpp"
#include "ggml_util/init_ggml.hpp"
#include "ggml_util/library_log_hooks.hpp"
#include "ggml_util/system_info.hpp"
#include "log/testing/log_capture.hpp"

namespace razuvod::engine {
namespace {

using log::testing::CapturedEvent;

TEST(GgmlDevicesOfThisMachineTest, OneCpuDeviceAndNoGpuToOffer) {
    const std::vector<ggml::GGMLDevice> devices = ggml::list_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].device_type, ggml::GGMLDeviceType::Cpu);

    EXPECT_TRUE(list_available_backends(true).empty());
    EXPECT_TRUE(list_available_backends(false).empty());
    EXPECT_TRUE(sort_by_preferred_device(list_available_backends(false)).empty());

    // A stored entry of the CPU device still resolves to it.
    const GGMLDeviceInfo cpu{
        devices[0].description, ggml::Backend::Cpu, ggml::GGMLDeviceType::Cpu, 0, 0, 0};
    EXPECT_EQ(cpu.get_ggml_device(), devices[0]);
}

TEST(GgmlDevicesOfThisMachineTest, SystemInformationShowsTheCpuDevice) {
    const SysInfo info = get_sys_info();
    const std::string cpu = ggml::list_devices().at(0).description;
    ASSERT_EQ(info.graphics.size(), 1u);
    EXPECT_TRUE(info.graphics[0].starts_with(cpu + " (CPU) - Memory: ")) << info.graphics[0];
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
    init_ggml();
    EXPECT_EQ(ggml_target(), "ggml");

    // llama.cpp's hook is installed once per process only.
    install_llama_log_hook();
    EXPECT_EQ(ggml_target(), "ggml");
}

TEST_F(LibraryLogsTest, InitGgmlLogsTheDeviceList) {
    init_ggml();
    const ggml::GGMLDevice cpu = ggml::list_devices().at(0);
    const std::string expected =
        "ggml devices:\n  " + cpu.description + ":Cpu:Cpu:" + cpu.device_id.value_or("");
    EXPECT_EQ(
        events(),
        (std::vector<CapturedEvent>{{log::Level::Info, "razuvod_engine::ggml_util", expected}}));
}

}  // namespace
}  // namespace razuvod::engine
