#pragma once

// The bodies of the commands about a running recording's devices and the compute device each
// library will use.

#include <optional>

#include "bench/bench_sources.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// The names of the devices that can replace the reconnect target: same name and the same four
// format fields. The devices are listed before the handle is locked. Fails with
// ReconnectTargetDeviceNotSet without a target and OutOfRange when the target lies past the
// recording's devices.
CommandResult<List<Text>> list_reconnect_devices(EngineState& engine_state,
                                                 AudioDeviceSource& devices);
CommandResult<Unit> set_reconnect_target_device(EngineState& engine_state, Usize device);
// Forgets the handle's transcription model; the settings keep theirs.
CommandResult<Unit> setup_state(EngineState& engine_state);

Opt<GGMLDeviceSettings> get_will_use_gpu_device(EngineSettings& settings, GGMLGpuExecutor executor);
// [total, used] bytes of that device; [0, 0] when none resolves or its memory is unknown.
Pair<U64, U64> get_gpu_vram(EngineSettings& settings, GGMLGpuExecutor executor);

}  // namespace razuvod::app::commands::bodies

namespace razuvod::app::system {

// The device `executor` will use: the saved one while it is listed, else the default one.
std::optional<engine::GGMLDeviceInfo> will_use_device(ManagedSettings& settings,
                                                      bench::GGMLGpuExecutor executor,
                                                      const bench::BenchSources& sources);

}  // namespace razuvod::app::system
