/*
 * Collects the user's choices for a recording in the shared handle, which the start command reads
 * later, and writes some of them to the settings as well. Most handle changes go through on_handle
 * or a one-statement lock, and the device listings share one conversion to front-end records. A
 * side has to be listed before outputs are added to it, because the add commands index the
 * per-device lists of that listing. The reset works on the engine's pipelines first and on the
 * handle last.
 */
#include "recording/setup_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "facade/engine_slot.hpp"
#include "ggml_util/device_selection.hpp"
#include "runtime/processors.hpp"
#include "services/event_loop/audio_pipeline.hpp"

namespace razuvod::app::commands::bodies {

namespace {

using Outputs = std::vector<std::vector<AudioDeviceOutputType>>;
using DeviceList = std::span<const engine::AudioDevice>;

// Runs `change` on the handle under its lock.
template <class Change>
auto on_handle(EngineState& engine_state, Change&& change) {
    // The lock lives until `change` has returned, so a check and the update that depends on it see
    // the same handle. `change` must not lock the handle again.
    return process_result_async([&] {
        auto handle = engine_state.lock();
        return change(*handle);
    });
}

// A device listing of the handle, as the front-end receives it.
template <class Listing>
CommandResult<List<AudioDevice>> listed(EngineState& engine_state, Listing&& listing) {
    return on_handle(engine_state, [&](EngineStruct& handle) -> Result<List<AudioDevice>> {
        // The span owns nothing, so its devices are converted to records of the answer while the
        // handle is still locked.
        const DeviceList devices = RZ_TRY(listing(handle));
        List<AudioDevice> answer;
        for (const auto& device : devices) {
            answer.push_back(AudioDevice::from_device(device));
        }
        return answer;
    });
}

Result<Unit> add_output(Outputs& outputs, std::size_t device, AudioDeviceOutputType type,
                        Location where = std::source_location::current()) {
    // The index is checked before any access: with two devices listed, 1 is accepted and 2 answers
    // out_of_range, as does any index while the list is empty. `where` defaults to the call site,
    // so the error points at the command that passed the index.
    if (device >= outputs.size()) {
        return std::unexpected(
            ErrorStack::create(Error::out_of_range(device, outputs.size()), where));
    }
    // Types accumulate per device; adding the same type twice stores it twice.
    outputs[device].push_back(type);
    return Unit{};
}

}  // namespace

CommandResult<List<AudioDevice>> list_input_devices(EngineState& engine_state,
                                                    AudioDeviceSource& devices) {
    return listed(engine_state,
                  [&](EngineStruct& handle) { return handle.list_input_devices(devices); });
}

CommandResult<List<AudioDevice>> list_loopback_devices(EngineState& engine_state,
                                                       AudioDeviceSource& devices) {
    return listed(engine_state,
                  [&](EngineStruct& handle) { return handle.list_loopback_devices(devices); });
}

CommandResult<Unit> setup_add_input_device_output(EngineState& engine_state, Usize device,
                                                  AudioDeviceOutputType output_type) {
    return on_handle(engine_state, [&](EngineStruct& handle) {
        return add_output(handle.input_device_outputs, device, output_type);
    });
}

CommandResult<Unit> setup_add_output_device_output(EngineState& engine_state, Usize device,
                                                   AudioDeviceOutputType output_type) {
    return on_handle(engine_state, [&](EngineStruct& handle) {
        return add_output(handle.loopback_device_outputs, device, output_type);
    });
}

CommandResult<Unit> setup_add_audio_file_input(EngineState& engine_state, Text file_path,
                                               AudioDeviceOutputType output_type) {
    // The temporary lock lasts to the end of this statement, which covers the whole call.
    engine_state.lock()->add_audio_file_input(file_path, output_type);
    return Unit{};
}

CommandResult<Unit> setup_set_speakers_from_store(EngineState& engine_state, List<Text> speakers) {
    // The new list replaces the previous one entirely, and an empty list clears the choice. Names
    // are not checked here: add_speakers_from_store skips the unregistered ones when a recording
    // starts.
    engine_state.lock()->speakers_from_store = std::move(speakers);
    return Unit{};
}

CommandResult<Unit> setup_set_transcription_lang(EngineSettings& settings, Text lang) {
    return process_result_sync([&]() -> Result<Unit> {
        RZ_TRY(settings.lock()->set_transcription_lang(std::move(lang)));
        return Unit{};
    });
}

CommandResult<Unit> setup_set_output_dir(EngineState& engine_state, EngineSettings& settings,
                                         Text path) {
    return on_handle(engine_state, [&](EngineStruct& handle) -> Result<Unit> {
        // The handle takes its copy first, because the next line moves `path` away. That order
        // also leaves the handle with the new folder when saving fails.
        handle.output_dir = std::filesystem::path(path);
        RZ_TRY(settings.lock()->set_output_dir(std::move(path)));
        return Unit{};
    });
}

bool setup_check_output_dir_exists(Text path) {
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing, so a path that
    // cannot be examined counts as absent.
    return std::filesystem::exists(std::filesystem::path(path), error);
}

CommandResult<Unit> setup_set_use_transcription_model_type(EngineState& engine_state,
                                                           EngineSettings& settings,
                                                           AIModelType model_type) {
    // The settings lock ends with this lambda, before the handle is locked below. Keeping it
    // longer would take the two locks in the opposite order to setup_set_output_dir, and the two
    // commands could then block each other for good.
    auto saved = process_result_sync([&]() -> Result<Unit> {
        auto held = settings.lock();
        held->transcription_model = model_type;
        held->use_online_ai_transcriber = false;
        RZ_TRY(held->write());
        return Unit{};
    });
    // Leaving here keeps the handle from using a model whose choice was not saved.
    if (!saved) {
        return saved;
    }
    engine_state.lock()->transcription_model = model_type;
    return Unit{};
}

CommandResult<Unit> setup_set_use_openai_gpt4o(EngineState& engine_state, bool enabled) {
    // prepare_transcriber looks at this flag only when the handle has no transcription_model;
    // without a model and with the flag off, the start is refused.
    engine_state.lock()->use_online_transcriber = enabled;
    return Unit{};
}

CommandResult<Unit> setup_reset(EngineState& engine_state) {
    return process_result_async([&]() -> Result<Unit> {
        std::vector<engine::TranscriptAudioPipelineEventSender> pipelines;
        {
            // The slot is locked just long enough to collect the senders. Finishing a pipeline
            // waits for its loop, and the engine stays reachable to others during that wait.
            const auto slot = engine::RAZUVOD_ENGINE.lock();
            if (!slot) {
                return std::unexpected(ErrorStack::create(Error::engine_not_initialized()));
            }
            pipelines = slot->get_all_transcript_pipelines();
        }
        // The first pipeline that fails to finish ends the reset: those before it stay finished,
        // those after it are not asked, and the handle keeps its contents.
        for (const auto& pipeline : pipelines) {
            RZ_TRY(engine::finish_until_gone(pipeline));
        }
        // The new handle is built before the lock is taken, so the lock covers just the
        // assignment. Device choices, speakers, folder and model return to their defaults
        // together.
        EngineStruct fresh;
        *engine_state.lock() = std::move(fresh);
        return Unit{};
    });
}

CommandResult<bool> is_mic_authorized(AudioDeviceSource& devices) {
    return devices.is_mic_authorized();
}

CommandResult<bool> is_mic_authorize_requested(AudioDeviceSource& devices) {
    return devices.is_mic_authorize_requested();
}

CommandResult<Unit> request_mic_authorization(AudioDeviceSource& devices) {
    return process_result_async([&]() -> Result<Unit> {
        RZ_TRY(devices.request_mic_authorization());
        return Unit{};
    });
}

CommandResult<bool> is_loopback_authorized(AudioDeviceSource& devices) {
    return devices.is_loopback_authorized();
}

CommandResult<bool> is_loopback_authorize_requested() {
    return true;
}

CommandResult<Unit> request_loopback_authorization(AudioDeviceSource& devices) {
    // Asking is all it is for: the answer is read with is_loopback_authorized.
    (void)devices.request_loopback_authorization();
    return Unit{};
}

List<GGMLDeviceProperties> setup_list_whisper_cpp_available_backends() {
    return setup::backend_list(engine::list_available_backends(true));
}

List<GGMLDeviceProperties> setup_list_llama_cpp_available_backends() {
    return setup::backend_list(engine::list_available_backends(false));
}

CommandResult<Usize> setup_get_max_num_threads() {
    constexpr std::size_t MAX_THREADS = 4;
    // The lower bound turns a count of 0 into 1, so the answer is always usable: 0 gives 1, 3
    // gives 3 and 16 gives 4.
    return Usize{std::clamp<std::size_t>(rt::logical_processors(), 1, MAX_THREADS)};
}

}  // namespace razuvod::app::commands::bodies
