/*
 * Converts the choices stored in a recording into one flat list of capture inputs, and picks the
 * formats for echo cancelling from that list. Choices are moved out of the recording, so a second
 * call finds nothing left to take. Devices and their outputs are matched by position, first for
 * system audio, then for microphones, then for files. That order decides which device counts as
 * the first of its type.
 */
#include "engine_setup/capture_inputs.hpp"

#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "engine_setup/log_target.hpp"
#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "record/audio_device_fetcher.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::setup {
namespace {

namespace fs = std::filesystem;
using Outputs = std::vector<AudioDeviceOutputType>;

// Moves the listed devices, each with its outputs, into `inputs`; devices without outputs are
// dropped. Both lists are left empty.
Result<void> take_live_devices(std::optional<std::vector<engine::AudioDevice>>& devices,
                               std::vector<Outputs>& outputs, std::vector<CaptureInput>& inputs) {
    // An absent list counts as an empty one. Both lists are emptied before the length check, so
    // they are gone from the recording even when the check fails.
    std::vector<engine::AudioDevice> listed =
        std::exchange(devices, std::nullopt).value_or(std::vector<engine::AudioDevice>{});
    std::vector<Outputs> chosen = std::exchange(outputs, {});
    // Outputs belong to devices by index alone, so two devices with one output list cannot be
    // paired reliably and nothing is added.
    if (listed.size() != chosen.size()) {
        return fail(
            Error::other(fmt::format("Active device/output length mismatch: devices.len()={}, "
                                     "device_outputs.len()={}",
                                     listed.size(), chosen.size())));
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!chosen[i].empty()) {
            inputs.push_back({std::move(listed[i]), std::move(chosen[i]), std::nullopt});
        }
    }
    return {};
}

// Text for the log: two lists, the first with outputs A and B and the second empty, give "[[A, B],
// []]". A length above 1 means that something already follows the opening bracket.
std::string outputs_debug(const std::vector<Outputs>& lists) {
    std::string out = "[";
    for (const Outputs& list : lists) {
        out += out.size() > 1 ? ", [" : "[";
        for (std::size_t i = 0; i < list.size(); ++i) {
            out += i > 0 ? ", " : "";
            out += audio_device_output_type_name(list[i]);
        }
        out += "]";
    }
    return out + "]";
}

// Unlike devices, files tolerate a length mismatch: with three files and two output lists the
// third file is skipped, and surplus output lists are ignored.
Result<void> take_audio_files(EngineStruct& recording, std::vector<CaptureInput>& inputs) {
    const std::vector<fs::path> files = std::exchange(recording.audio_files, {});
    const std::vector<Outputs> outputs = std::exchange(recording.audio_file_outputs, {});
    // The joined path text serves only the trace line, so it is not built when that level is off.
    if (log::enabled(log::Level::Trace, SETUP_LOG_TARGET)) {
        std::string paths;
        for (const fs::path& file : files) {
            paths += paths.empty() ? "" : ", ";
            write_quoted(paths, file.string());
        }
        RZ_TRACE(SETUP_LOG_TARGET, "Audio files to process: [{}]", paths);
    }
    RZ_INFO(SETUP_LOG_TARGET, "Audio file outputs: {}", outputs_debug(outputs));
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i >= outputs.size() || outputs[i].empty()) {
            RZ_WARN(SETUP_LOG_TARGET, "Skipping audio file at index {} due to missing outputs", i);
            continue;
        }
        // A file name is raw bytes on Linux and need not be UTF-8, so it is checked before it goes
        // into the log.
        const std::string name = files[i].filename().native();
        RZ_TRACE(SETUP_LOG_TARGET, "Creating file device for: {}",
                 !name.empty() && utf8::is_valid(name) ? name : "unknown");
        std::error_code error;
        // Resolving needs an existing file and follows symbolic links. A file that is missing
        // fails the whole call, whereas one without outputs is merely skipped.
        fs::path canonical = fs::canonical(files[i], error);
        if (error) {
            return std::unexpected(to_error_stack(error));
        }
        engine::AudioDevice device =
            RZ_TRY(engine::AudioDeviceFetcher::create_file_device(canonical));
        RZ_TRACE(SETUP_LOG_TARGET, "File device created successfully: {}", device.name);
        // The path is moved only now, after the device has been created from it.
        inputs.push_back({std::move(device), outputs[i], std::move(canonical)});
    }
    return {};
}

// The pointer refers into the given vector and holds only while that vector is neither changed nor
// destroyed; null means no such device.
const CaptureInput* first_of_type(const std::vector<CaptureInput>& inputs,
                                  engine::AudioDeviceType type) {
    for (const CaptureInput& input : inputs) {
        if (input.device.device_type == type) {
            return &input;
        }
    }
    return nullptr;
}

}  // namespace

Result<std::vector<CaptureInput>> take_capture_inputs(EngineStruct& recording, Location where) {
    std::vector<CaptureInput> inputs;
    // Each step returns at once on failure. Lists taken until then stay empty, while those of
    // later steps are still in the recording.
    RZ_TRY_AT(where, take_live_devices(recording.loopback_devices,
                                       recording.loopback_device_outputs, inputs));
    RZ_TRY_AT(where,
              take_live_devices(recording.input_devices, recording.input_device_outputs, inputs));
    RZ_TRY_AT(where, take_audio_files(recording, inputs));
    // Also reached when devices or files were chosen but none of them had outputs.
    if (inputs.empty()) {
        return fail(engine::EngineError::no_device_found(), where);
    }
    return inputs;
}

std::optional<std::pair<engine::AudioSpec, engine::AudioSpec>> echo_canceller_specs(
    const std::vector<CaptureInput>& inputs) {
    const CaptureInput* far_end = first_of_type(inputs, engine::AudioDeviceType::Speaker);
    const CaptureInput* near_end = first_of_type(inputs, engine::AudioDeviceType::Microphone);
    if (far_end == nullptr || near_end == nullptr) {
        return std::nullopt;
    }
    // The formats are copied, so the result does not depend on the inputs staying alive.
    return std::pair{far_end->device.spec, near_end->device.spec};
}

}  // namespace razuvod::app::setup
