/*
 * Checks how devices reported by ggml become GGMLDevice values. The first group feeds hand-made
 * properties to describe_device(), so it needs no particular hardware, and also checks which
 * refusals are logged. The second group asks the ggml library for the devices of the machine
 * running the tests and compares the answers of list_devices(), get_device(), memory() and
 * get_ggml_device() with each other and with ggml's own.
 */
#include "ggml/device.hpp"

#include <ggml-backend.h>
#include <gtest/gtest.h>

#include "log/testing/log_capture.hpp"

namespace razuvod::ggml {
namespace {

using log::testing::CapturedEvent;

// Provides events(), the log events captured during a test, so that a test can also require that
// nothing was logged.
class DescribeDeviceTest : public log::testing::LogCaptureTest {};

// A complete device that can be described. Tests change single fields of the returned copy, so a
// different outcome comes from those fields.
RawDeviceProperties gpu_properties() {
    return RawDeviceProperties{.name = "Vulkan0",
                               .description = "Radeon RX 7600",
                               .device_id = "0000:03:00.0",
                               .type = 1,
                               .registry_name = "Vulkan"};
}

TEST_F(DescribeDeviceTest, CopiesWhatGgmlReports) {
    const auto device = describe_device(3, gpu_properties());
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(*device, (GGMLDevice{.name = "Vulkan0",
                                   .description = "Radeon RX 7600",
                                   .device_id = "0000:03:00.0",
                                   .index = 3,
                                   .device_type = GGMLDeviceType::DiscreteGpu,
                                   .backend = Backend::Vulkan}));
    // A device described successfully leaves no trace in the log.
    EXPECT_TRUE(events().empty());
}

// Each case is built by a lambda called on the spot, which spoils one field of an otherwise good
// device. The refusal can then have no other cause.
TEST_F(DescribeDeviceTest, DevicesThatCannotBeDescribedAreLeftOut) {
    const struct {
        std::string_view what;
        RawDeviceProperties properties;
    } cases[] = {
        {"no name",
         [] {
             auto p = gpu_properties();
             p.name = nullptr;
             return p;
         }()},
        {"no description",
         [] {
             auto p = gpu_properties();
             p.description = nullptr;
             return p;
         }()},
        {"no registry",
         [] {
             auto p = gpu_properties();
             p.registry_name = nullptr;
             return p;
         }()},
        {"meta device",
         [] {
             auto p = gpu_properties();
             // One past Accelerator, which is 3, so device_type_from_ggml() gives nothing.
             p.type = 4;
             return p;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_device(0, c.properties), std::nullopt) << c.what;
    }
    // None of these is logged.
    EXPECT_TRUE(events().empty());
}

TEST_F(DescribeDeviceTest, UnknownBackendIsLoggedWithTheNameAsGgmlGaveIt) {
    auto properties = gpu_properties();
    // A name that backend_from_registry_name() does not know. Unlike the refusals above, this one
    // leaves a warning, and its text keeps the capitals that the matching ignores.
    properties.registry_name = "CUDA";
    EXPECT_EQ(describe_device(0, properties), std::nullopt);
    EXPECT_EQ(
        events(),
        (std::vector<CapturedEvent>{{log::Level::Warn, "ggml", "Unknown backend name: CUDA"}}));
}

TEST_F(DescribeDeviceTest, MetalRegistryNamesAndMissingDeviceId) {
    auto properties = gpu_properties();
    properties.registry_name = "MTL";
    // The device id is optional: null yields an empty value, whereas a null name or description
    // rejects the whole device.
    properties.device_id = nullptr;
    properties.type = 2;
    const auto device = describe_device(0, properties);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->backend, Backend::Metal);
    EXPECT_EQ(device->device_type, GGMLDeviceType::IntegratedGpu);
    EXPECT_EQ(device->device_id, std::nullopt);
}

TEST_F(DescribeDeviceTest, IllFormedTextIsReplaced) {
    auto properties = gpu_properties();
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, whose encoding is EF BF BD, and
    // the text before it stays.
    properties.description = "GPU \xff";
    const auto device = describe_device(0, properties);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->description, "GPU \xEF\xBF\xBD");
}

// Whatever else the machine offers, ggml lists exactly one CPU device.
TEST(GgmlDevicesTest, ListsTheOneCpuDeviceOfThisMachine) {
    const std::vector<GGMLDevice> devices = list_devices();
    std::vector<GGMLDevice> cpus;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Expects that no device was left out of the list: a skipped one would put those after it
        // at positions below their index.
        EXPECT_EQ(devices[i].index, i);
        if (devices[i].device_type == GGMLDeviceType::Cpu) {
            cpus.push_back(devices[i]);
        }
    }
    // Guards the access to the first element below.
    ASSERT_EQ(cpus.size(), 1u);
    const GGMLDevice& cpu = cpus[0];
    EXPECT_EQ(cpu.name, "CPU");
    EXPECT_FALSE(cpu.description.empty());
    EXPECT_EQ(cpu.backend, Backend::Cpu);
    // Looks the device up again by ggml's index, which must give an equal description.
    EXPECT_EQ(get_device(cpu.index), cpu);

    const auto memory = cpu.memory();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(memory->total, 0u);
    EXPECT_EQ(get_ggml_device(cpu), ggml_backend_dev_get(cpu.index));
}

TEST(GgmlDevicesTest, AnIndexPastGgmlsListNamesNoDevice) {
    // Indices start at 0, so the count is the first one that names no device.
    const std::size_t past_end = ggml_backend_dev_count();
    EXPECT_EQ(get_device(past_end), std::nullopt);

    // Takes a real device and changes only its index. Its name and description still fit, so the
    // empty results show that the lookup goes by index. The list has an element to take because
    // the CPU device is always registered.
    GGMLDevice gone = list_devices().at(0);
    gone.index = past_end;
    EXPECT_EQ(gone.memory(), std::nullopt);
    EXPECT_EQ(get_ggml_device(gone), nullptr);
}

}  // namespace
}  // namespace razuvod::ggml
