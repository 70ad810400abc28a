/*
 * Turns the ggml device list into snapshots, filters them by one of two rules and converts the
 * chosen ones into GGMLDeviceInfo entries. The choice is made on indices into the snapshot span,
 * so the conversion can number each entry against the output built so far. Ranking is a separate
 * step: select_devices() leaves the entries in selection order, and sort_by_preferred_device()
 * reorders them by preference_key() without renumbering device_index.
 */
#include "ggml_util/device_selection.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "log/log.hpp"

namespace razuvod::engine {

namespace {

constexpr std::string_view LOG_TARGET = "razuvod_engine::ggml_util";

using ggml::Backend;
using ggml::GGMLDeviceType;

bool is_gpu(GGMLDeviceType type) {
    return type == GGMLDeviceType::DiscreteGpu || type == GGMLDeviceType::IntegratedGpu;
}

// A device reached through ggml's RPC back end; the check is on the bytes of the description.
bool is_remote(const DeviceSnapshot& snapshot) {
    return snapshot.description.size() >= 3 && snapshot.description.starts_with("RPC");
}

// `earlier` holds the entries already selected, and two numbers come from it: device_index is its
// size, same_name_index the count of its entries with this name and backend. If two equal cards at
// list positions 1 and 2 are the only ones selected, the second gets same_name_index 1,
// device_index 1 and ggml_device_index 2.
GGMLDeviceInfo to_info(const DeviceSnapshot& snapshot, std::span<const GGMLDeviceInfo> earlier) {
    const auto same_name = std::count_if(earlier.begin(), earlier.end(), [&](const auto& info) {
        return info.name == snapshot.description && info.backend == snapshot.backend;
    });
    return GGMLDeviceInfo{.name = snapshot.description,
                          .backend = snapshot.backend,
                          .device_type = snapshot.device_type,
                          .same_name_index = static_cast<std::uint64_t>(same_name),
                          .device_index = earlier.size(),
                          .ggml_device_index = snapshot.position};
}

}  // namespace

DeviceSnapshot DeviceSnapshot::from_ggml_device(std::uint64_t position,
                                                const ggml::GGMLDevice& device) {
    return DeviceSnapshot{.description = device.description,
                          .device_id = device.device_id,
                          .position = position,
                          .device_type = device.device_type,
                          .backend = device.backend};
}

std::vector<DeviceSnapshot> snapshots_of(std::span<const ggml::GGMLDevice> devices) {
    std::vector<DeviceSnapshot> snapshots;
    snapshots.reserve(devices.size());
    for (std::size_t position = 0; position < devices.size(); ++position) {
        snapshots.push_back(DeviceSnapshot::from_ggml_device(position, devices[position]));
    }
    return snapshots;
}

std::vector<std::size_t> llama_select_device_indices(std::span<const DeviceSnapshot> snapshots) {
    std::vector<std::size_t> remote;
    std::vector<std::size_t> discrete;
    std::vector<std::size_t> integrated;
    // Absent identifiers compare equal, so only the first discrete GPU without one is kept.
    std::vector<std::optional<std::string>> seen_ids;

    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const DeviceSnapshot& snapshot = snapshots[i];
        switch (snapshot.device_type) {
            case GGMLDeviceType::Cpu:
            case GGMLDeviceType::Accelerator:
                break;
            case GGMLDeviceType::IntegratedGpu:
                integrated.push_back(i);
                break;
            case GGMLDeviceType::DiscreteGpu:
                // Remote devices are tested first and bypass seen_ids, so two of them with the
                // same identifier both stay, and neither hides a local card.
                if (is_remote(snapshot)) {
                    remote.push_back(i);
                } else if (std::find(seen_ids.begin(), seen_ids.end(), snapshot.device_id) !=
                           seen_ids.end()) {
                    RZ_WARN(LOG_TARGET, "Skip duplicate GPU device ID: {} ({})",
                            snapshot.device_id.value_or(""), snapshot.description);
                } else {
                    seen_ids.push_back(snapshot.device_id);
                    discrete.push_back(i);
                }
                break;
        }
    }

    // Integrated GPUs are a fallback: a single remote or discrete entry leaves them out. With an
    // integrated GPU at 0, a discrete one at 1 and a remote one at 2, the result is {2, 1}.
    if (remote.empty() && discrete.empty()) {
        return integrated;
    }
    remote.insert(remote.end(), discrete.begin(), discrete.end());
    return remote;
}

std::vector<GGMLDeviceInfo> select_devices(std::span<const DeviceSnapshot> snapshots,
                                           bool for_whisper) {
    std::vector<std::size_t> selected;
    if (for_whisper) {
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            if (is_gpu(snapshots[i].device_type)) {
                selected.push_back(i);
            }
        }
    } else {
        selected = llama_select_device_indices(snapshots);
    }

    std::vector<GGMLDeviceInfo> infos;
    infos.reserve(selected.size());
    for (const std::size_t i : selected) {
        // to_info() has finished reading the span over `infos` before push_back() changes the
        // vector, so each entry is numbered against exactly those before it.
        infos.push_back(to_info(snapshots[i], infos));
    }
    return infos;
}

std::vector<GGMLDeviceInfo> list_available_backends(bool for_whisper) {
    const std::vector<ggml::GGMLDevice> devices = ggml::list_devices();
    return select_devices(snapshots_of(devices), for_whisper);
}

// The first matching test decides, so a Metal device ranks 0 whatever its type. Ranks 0 to 4 are
// shared by all devices of a class, while from 5 on the list position separates them: a discrete
// GPU that is neither Metal, Vulkan nor Sycl, at position 2, gets 7.
std::uint64_t preference_key(const GGMLDeviceInfo& info) {
    const Backend backend = info.backend;
    const GGMLDeviceType type = info.device_type;
    if (backend == Backend::Metal) {
        return 0;
    }
    if (backend == Backend::Vulkan && type == GGMLDeviceType::DiscreteGpu) {
        return 1;
    }
    if (backend == Backend::Sycl && type == GGMLDeviceType::DiscreteGpu) {
        return 2;
    }
    if (backend == Backend::Sycl && type == GGMLDeviceType::IntegratedGpu) {
        return 3;
    }
    // The integrated GPUs left are those of the Cpu, Vulkan and Blas back ends.
    if (type == GGMLDeviceType::IntegratedGpu) {
        return 4;
    }
    // Saturating, so that a huge stored index cannot wrap around to the front.
    constexpr std::uint64_t LAST_RANK = std::numeric_limits<std::uint64_t>::max();
    // The comparison has to come before the addition: an index of LAST_RANK - 4 would wrap to 0,
    // the rank of Metal, while LAST_RANK - 5 still fits.
    return info.ggml_device_index > LAST_RANK - 5 ? LAST_RANK : 5 + info.ggml_device_index;
}

// Entries with equal keys keep their incoming order: two discrete Vulkan GPUs both have key 1, so
// the one listed first stays ahead.
std::vector<GGMLDeviceInfo> sort_by_preferred_device(std::vector<GGMLDeviceInfo> devices) {
    std::stable_sort(devices.begin(), devices.end(),
                     [](const GGMLDeviceInfo& a, const GGMLDeviceInfo& b) {
                         return preference_key(a) < preference_key(b);
                     });
    return devices;
}

}  // namespace razuvod::engine
