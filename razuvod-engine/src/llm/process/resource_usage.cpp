/*
 * Builds the worker's resource record from one line of /proc/self/stat and the memory figures that
 * ggml gives for its devices. `sample` lists the devices first, then takes a process reading and
 * turns its difference from the one kept in `previous_` into a CPU percentage. A failed reading
 * returns with the devices already filled in and leaves `previous_` untouched, so the next good
 * one measures over the longer interval.
 */
#include "llm/process/resource_usage.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "foreign/io_error.hpp"
#include "ggml/device.hpp"

namespace razuvod::engine::llm::process {
namespace {

// The fields of /proc/self/stat after the command name, numbered from 3 (the state).
constexpr int UTIME_FIELD = 14;
constexpr int STIME_FIELD = 15;
constexpr int RSS_FIELD = 24;

std::vector<log::GGMLDeviceResourceUsage> gpu_devices() {
    std::vector<log::GGMLDeviceResourceUsage> devices;
    for (const ggml::GGMLDevice& device : ggml::list_devices()) {
        if (device.device_type == ggml::GGMLDeviceType::Cpu) {
            continue;
        }
        // A device whose memory query yields nothing stays in the list, with a default
        // DeviceMemory in its place.
        const ggml::DeviceMemory memory = device.memory().value_or(ggml::DeviceMemory{});
        devices.push_back(log::GGMLDeviceResourceUsage{
            device.index, device.name, device.backend, device.device_type, memory.total,
            memory.total >= memory.free ? memory.total - memory.free : 0});
    }
    return devices;
}

// Text without leading digits, or a number too large for 64 bits, leaves `value` at 0, so such a
// field counts as zero instead of failing the reading.
std::uint64_t number_of(const std::string& text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

Result<ProcessTimes> read_process_times() {
    std::ifstream file("/proc/self/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return fail(IoError(std::error_code(errno != 0 ? errno : EIO, std::generic_category()),
                            "failed to read /proc/self/stat"));
    }
    // The command name may hold spaces and parentheses; the fields start after its last ')'.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return fail(IoError(std::make_error_code(std::errc::invalid_argument),
                            "unexpected /proc/self/stat"));
    }
    std::istringstream fields(line.substr(name_end + 1));
    ProcessTimes times;
    std::string field;
    std::uint64_t rss_pages = 0;
    // The first token after the name is field 3, so counting starts there. Fields 14 and 15 add up
    // in `cpu_ticks`; a line that ends early leaves the values not reached at 0.
    for (int number = 3; fields >> field; ++number) {
        if (number == UTIME_FIELD || number == STIME_FIELD) {
            times.cpu_ticks += number_of(field);
        } else if (number == RSS_FIELD) {
            rss_pages = number_of(field);
            break;
        }
    }
    const long page_size = ::sysconf(_SC_PAGESIZE);
    times.resident_bytes = rss_pages * static_cast<std::uint64_t>(page_size > 0 ? page_size : 4096);
    return times;
}

log::LLMProcessResourceUsage ResourceSampler::sample() {
    log::LLMProcessResourceUsage usage;
    usage.ggml_devices = gpu_devices();
    const auto times = read_process_times();
    if (!times) {
        return usage;
    }
    usage.cpu_memory_used = times->resident_bytes;
    const rt::Instant now = clock_->now();
    // Without an earlier reading there is no interval, equal instants would divide by zero, and a
    // smaller tick count would wrap the unsigned subtraction.
    if (previous_ && now > previous_->first && times->cpu_ticks >= previous_->second) {
        const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
        const double seconds = std::chrono::duration<double>(now - previous_->first).count();
        const auto ticks = static_cast<double>(times->cpu_ticks - previous_->second);
        if (ticks_per_second > 0) {
            // For example, 50 ticks at 100 per second are 0.5 s of processor time; over 2 s that
            // gives 25 percent. Several busy threads can take it above 100.
            usage.cpu_usage =
                static_cast<float>(ticks / static_cast<double>(ticks_per_second) / seconds * 100.0);
        }
    }
    previous_ = std::pair{now, times->cpu_ticks};
    return usage;
}

}  // namespace razuvod::engine::llm::process
