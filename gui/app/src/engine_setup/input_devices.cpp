/*
 * Builds one capture pipeline per input, registers each with the engine and starts them together
 * at the end. What the pipelines have in common is built once before the loop and passed to each.
 * Within the loop an input gets its file stem, its pipeline is built and registered, and from then
 * on it is reached only through its key and sender. The engine slot is locked in short scopes, not
 * for the whole set-up. Because starting comes after the loop, a failure while preparing any input
 * leaves none of these pipelines started.
 */
#include "engine_setup/input_devices.hpp"

#include <optional>
#include <string>
#include <utility>

#include "audio/preprocess/echo_cancellation/aec3_shared.hpp"
#include "engine_setup/capture_inputs.hpp"
#include "engine_setup/capture_outputs.hpp"
#include "engine_setup/llm_backlog.hpp"
#include "engine_setup/log_target.hpp"
#include "engine_setup/pipeline_events.hpp"
#include "error/error.hpp"
#include "error/optional_model_missing.hpp"
#include "error_stack/format.hpp"
#include "facade/engine_slot.hpp"
#include "ggml_util/ggml_queue.hpp"
#include "log/log.hpp"
#include "pyannote/embedded_segmentation_model.hpp"
#include "pyannote/speaker_diarization.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "wespeaker/speaker_engine.hpp"

namespace razuvod::app::setup {
namespace {

// The echo canceller's statistics are traced every this many frames.
constexpr std::uint32_t AEC_METRICS_INTERVAL = 100;

// What every pipeline of the recording shares.
struct SharedResources {
    engine::pyannote::SharedSegmentationModel segmentation;
    // Empty when echo_canceller_specs finds nothing to cancel for these inputs; the pipelines are
    // then given the empty value.
    std::optional<engine::Aec3Shared> echo_canceller;
    engine::SharedGlossaryTerms speaker_terms;
    std::optional<engine::GlossaryDatabaseEventSender> glossary_database;
    std::vector<std::int64_t> glossary_term_group_ids;
    // Only a starting value; build_shared_resources overwrites it with the setting.
    bool audio_preprocessing_enabled = true;
    // Not filled by build_shared_resources. setup_input_devices sets it before the first pipeline
    // is built, since build_pipeline passes it on.
    engine::LlmWaitingCountProvider llm_backlog;
};

// The speaker engine kept beside the segmentation model, which detection does not use: without
// its file the recording goes on (the transcriber tells what goes without a speaker model).
Result<std::optional<engine::SpeakerEngine>> load_kept_speaker_engine(
    engine::WeSpeakerModelType type) {
    // There are three outcomes: a loaded engine, an empty optional with a warning when the model
    // file is missing, and an error for every other failure. Only the last one stops the
    // recording's set-up.
    Result<engine::SpeakerEngine> loaded = engine::SpeakerEngine::from_type(type);
    if (loaded) {
        return std::optional<engine::SpeakerEngine>(*std::move(loaded));
    }
    if (engine::is_missing_model_file(loaded.error())) {
        RZ_WARN(SETUP_LOG_TARGET, "Speaker model {} not installed: {}",
                engine::wespeaker_model_type_name(type), loaded.error());
        return std::optional<engine::SpeakerEngine>();
    }
    return std::unexpected(std::move(loaded).error().add_caller());
}

Result<SharedResources> build_shared_resources(const std::vector<CaptureInput>& inputs,
                                               const EngineStruct& recording,
                                               ManagedSettings& settings) {
    SharedResources shared;
    engine::pyannote::Model model = RZ_TRY(engine::pyannote::load_embedded_segmentation_model());
    // The guard is a temporary that ends with the statement, so the settings are not locked while
    // the models load. The later reads lock again in the same way, so each setting is read at its
    // own moment.
    const engine::WeSpeakerModelType speaker_model = settings.lock()->speaker_embedding_model;
    std::optional<engine::SpeakerEngine> speaker_engine =
        RZ_TRY(load_kept_speaker_engine(speaker_model));
    shared.segmentation = engine::pyannote::share_segmentation_model(
        std::make_unique<engine::pyannote::SpeakerDiarizationWithNoOverlapped>(
            std::move(model), std::move(speaker_engine)));
    shared.audio_preprocessing_enabled = settings.lock()->audio_preprocessing_enabled;

    // One canceller is created for the whole recording and shared, not one per pipeline.
    if (const auto specs = echo_canceller_specs(inputs)) {
        shared.echo_canceller = RZ_TRY(engine::Aec3Shared::try_new(
            specs->first, specs->second, std::nullopt, AEC_METRICS_INTERVAL));
    }

    // Names from the settings come first, then the stored ones, without removing duplicates: two
    // and three names give five terms, even if one name is in both lists.
    std::vector<std::string> names = settings.lock()->pre_add_speakers;
    names.insert(names.end(), recording.speakers_from_store.begin(),
                 recording.speakers_from_store.end());
    std::vector<engine::GlossaryTerm> terms;
    // The list is a copy, so moving the strings out of it leaves the settings and the recording
    // unchanged.
    for (std::string& name : names) {
        terms.push_back(engine::GlossaryTerm{.surface = std::move(name)});
    }
    RZ_TRACE(SETUP_LOG_TARGET, "Glossary terms for diarization: {}", terms.size());
    // Without any names this still holds a list, an empty one, and not an empty optional.
    shared.speaker_terms =
        engine::make_guarded<std::optional<std::vector<engine::GlossaryTerm>>>(std::move(terms));

    {
        // The block releases the engine slot before the settings are locked again below.
        auto engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized());
        }
        shared.glossary_database = engine->glossary_database();
    }
    shared.glossary_term_group_ids = settings.lock()->glossary_term_group_ids;
    return shared;
}

// A pipeline ready to register: built, configured and given its files.
Result<engine::AudioPipeline> build_pipeline(CaptureInput& input, std::size_t index,
                                             const std::string& stem, const SharedResources& shared,
                                             const std::filesystem::path& session_dir,
                                             ManagedSettings& settings) {
    // The spec and the name are copied first because the device itself is moved into the pipeline
    // by the next call, after which input.device must not be read.
    const engine::AudioSpec spec = input.device.spec;
    std::string name = input.device.name;
    engine::AudioPipeline pipeline = RZ_TRY(engine::AudioPipeline::new_pyannote_vad(
        std::move(name), index, spec, std::move(input.device), shared.segmentation,
        shared.speaker_terms, shared.glossary_database, shared.glossary_term_group_ids));
    RZ_TRY(pipeline.set_audio_preprocessing_enabled(shared.audio_preprocessing_enabled));
    pipeline.set_llm_waiting_count_provider(shared.llm_backlog);
    pipeline.set_aec_shared(shared.echo_canceller);
    RZ_TRY(pipeline.set_language(settings.lock()->transcription_lang));
    // The stem was claimed by the caller, so this step relies on it being unique within the
    // recording.
    RZ_TRY(setup_file_outputs(pipeline, stem, spec, input.outputs, index, session_dir, settings));
    return pipeline;
}

// Hands the pipeline to the engine under the instance, with the transcriber as the
// destination of its speech, and answers its key and its loop's sender.
Result<std::pair<engine::TranscriptAudioPipelineKey, engine::TranscriptAudioPipelineEventSender>>
register_pipeline(engine::AudioPipeline pipeline, std::size_t index,
                  engine::TranscriptInstanceKey instance_key) {
    // The slot stays locked to the end of the function, so the transcriber, the new entry and the
    // sender looked up for it all belong to the same engine.
    auto engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized());
    }
    const engine::TranscriberEventSender transcriber = engine->transcriber();
    // Has to happen before the pipeline is moved into the arguments below; after that it belongs
    // to the engine.
    pipeline.set_transcript_output_sender(transcriber);
    engine::TaskAssigner lease = RZ_TRY(engine::get_task_assigner(transcriber));
    engine->clean_senders();
    const engine::TranscriptAudioPipelineKey key = RZ_TRY(engine->add_transcript_audio_pipeline(
        instance_key, engine::TranscriptAudioPipelineArgs{std::move(pipeline), std::move(lease),
                                                          static_cast<std::uint32_t>(index)}));
    // The lookup is dereferenced without a check, which relies on the key having been added just
    // above under the same lock.
    return std::pair{key, *engine->transcript_audio_pipeline(key)};
}

}  // namespace

Result<void> setup_input_devices(const std::filesystem::path& session_dir, const AppHandle& app,
                                 EngineStruct& recording, ManagedSettings& settings,
                                 const engine::TranscriptInstanceEventSender& instance,
                                 engine::TranscriptInstanceKey instance_key,
                                 std::unique_ptr<engine::TranscriberDataHandler> data_handler,
                                 std::vector<engine::TranscriptAudioPipelineKey>& registered,
                                 Location where) {
    // Runs before the inputs are taken, so an empty engine slot is reported while the recording
    // still has them.
    auto llm_senders = std::make_shared<const std::vector<engine::LLMEventSender>>(
        RZ_TRY_AT(where, transcript_llm_senders(settings)));
    std::vector<CaptureInput> inputs = RZ_TRY_AT(where, take_capture_inputs(recording));
    SharedResources shared = RZ_TRY_AT(where, build_shared_resources(inputs, recording, settings));
    shared.llm_backlog = make_llm_backlog_provider(std::move(llm_senders),
                                                   [] { return engine::llm_waiting_count(); });

    std::vector<std::pair<std::string, engine::AudioSpec>> recording_devices;
    std::vector<engine::TranscriptAudioPipelineEventSender> pipelines;
    std::vector<rt::WatchReceiver<engine::AudioPipelineStatus>> statuses;
    // Lives across the whole loop so that it remembers earlier inputs: two devices named "Mic" get
    // the stems "Mic" and "Mic_1".
    OutputStems stems;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        CaptureInput& input = inputs[index];
        // Must precede build_pipeline, which moves the device out of the input.
        recording_devices.emplace_back(input.device.name, input.device.spec);
        const std::string stem = stems.claim(input.device.name);
        engine::AudioPipeline pipeline =
            RZ_TRY_AT(where, build_pipeline(input, index, stem, shared, session_dir, settings));
        // Asked for while the pipeline is still held here. The answer serves both the instance's
        // device list and the disconnection report.
        const engine::AudioDeviceInfo device_info =
            RZ_TRY_AT(where, pipeline.get_audio_device_info());

        auto [key, sender] =
            RZ_TRY_AT(where, register_pipeline(std::move(pipeline), index, instance_key));
        registered.push_back(key);
        // The engine's registration leaves the instance's device list alone; the source path
        // below is stored on the entry at this position.
        RZ_TRY_AT(where, engine::add_audio_device_info(instance, device_info));
        // The index fits only because each pass adds exactly one entry, in input order; skipping
        // an input without adding its entry would shift the later paths.
        if (input.source_path) {
            RZ_TRY_AT(where,
                      engine::set_audio_device_source_path(instance, index, *input.source_path));
        }
        // The callback and the status watch are attached while the pipeline has not yet been
        // started, so they are in place before it runs.
        RZ_TRY_AT(where, engine::set_disconnected_callback(
                             sender, make_disconnection_report(app, device_info, key, index)));
        statuses.push_back(RZ_TRY_AT(where, engine::get_status_watch(sender)));
        pipelines.push_back(std::move(sender));
    }

    // There is one handler for the whole recording. It is moved away here, hence outside the loop,
    // and it is registered before any pipeline starts to deliver speech.
    RZ_TRY_AT(where, engine::add_transcriber_data_handler(instance, std::move(data_handler)));
    // Assigned only once every input is registered, so an earlier failure leaves the previous list
    // in place.
    recording.recording_devices = std::move(recording_devices);
    {
        auto engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized(), where);
        }
        // Here the settings are locked while the engine slot is held. Code that locks the engine
        // slot while holding the settings would reverse this order and could deadlock.
        engine->set_proofreading(settings.lock()->proofreading);
    }

    // If one start fails, the pipelines before it are already started; their keys are in
    // registered, through which the caller can finish them.
    for (const engine::TranscriptAudioPipelineEventSender& pipeline : pipelines) {
        RZ_TRY_AT(where, engine::start(pipeline));
    }
    for (rt::WatchReceiver<engine::AudioPipelineStatus>& status : statuses) {
        // The forwarder ends by itself with its pipeline.
        spawn_pipeline_status_forwarder(app, std::move(status));
    }
    return {};
}

}  // namespace razuvod::app::setup
