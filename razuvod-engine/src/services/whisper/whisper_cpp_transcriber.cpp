/*
 * Runs speech recognition through whisper.cpp: loads a model, picks a language, decodes the first
 * audio channel and turns the decoder's segments into text with times and tokens. A transcription
 * passes through up to three stages that share the model's one whisper state: detection when the
 * caller names no language, decoding, then reading the segments back. Each stage overwrites or
 * reads that state, so the results must be read before the next detection or decoding on the same
 * model. The two heavy stages run as blocking jobs that hold their own reference to the model,
 * while the calling thread waits for them.
 */
#include "services/whisper/whisper_cpp_transcriber.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <stop_token>
#include <utility>
#include <vector>

#include <whisper.h>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "ggml_util/library_log_hooks.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "services/whisper/log_target.hpp"
#include "services/whisper/whisper_decoding.hpp"
#include "services/whisper/whisper_error.hpp"
#include "services/whisper/whisper_model.hpp"
#include "transcript_data/data/debug_forms.hpp"
#include "transcript_data/transcriber_model.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

using DetectedLanguage = WhisperCppTranscriber::DetectedLanguage;

// The start time is taken inside the job once the work section is entered, so the duration logged
// afterwards leaves out the wait for a pool thread and for the section.
struct DecodingOutcome {
    int code = 0;
    std::chrono::steady_clock::time_point started;
};

// whisper.cpp takes the number of samples as an int, so a larger count is refused here instead of
// wrapping in the cast. At 16 000 Hz the limit of 2 147 483 647 samples is about 37 hours.
Result<int> sample_count(std::size_t samples) {
    if (samples == 0) {
        return fail(WhisperError(WhisperError::Kind::NoSamples));
    }
    if (samples > static_cast<std::size_t>(INT_MAX)) {
        return fail(WhisperError(WhisperError::Kind::TooManySamples));
    }
    return static_cast<int>(samples);
}

// Runs `job` on the blocking pool and waits for it.
template <class F>
auto run_blocking(F job) -> Result<std::invoke_result_t<F&>> {
    // The join blocks the calling thread, which lets a job borrow locals of its caller, as decode
    // does with its stop token. A job that itself returns a Result comes back as a Result inside a
    // Result: the outer one tells whether the job ran, the inner one what it answered.
    auto joined = rt::spawn_blocking(std::move(job)).join();
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined).error()));
    }
    return *std::move(joined);
}

// The outer RZ_TRY unwraps only the failure to run the job; the detection's own failure is still
// inside `detected` and is passed on by add_caller at the end.
Result<DetectedLanguage> detect_language(std::shared_ptr<WhisperModel> model,
                                         std::vector<float> samples, int n_threads) {
    const int n_samples = RZ_TRY(sample_count(samples.size()));
    auto detected = RZ_TRY(run_blocking([model = std::move(model), samples = std::move(samples),
                                         n_samples, n_threads]() -> Result<DetectedLanguage> {
        GgmlWorkSection section(GgmlWorkSection::Kind::RealWork);
        // The spectrogram has to be computed first: it is stored in the model's state, and the
        // language detection below reads it from there and not from the samples.
        const int mel = whisper_pcm_to_mel_with_state(model->context(), model->state(),
                                                      samples.data(), n_samples, n_threads);
        if (mel != 0) {
            return fail(WhisperError(WhisperError::Kind::SpectrogramFailed, mel));
        }
        // whisper.cpp writes one probability per language id, and ids start at 0, so the buffer
        // needs the highest id plus one entries.
        std::vector<float> probabilities(static_cast<std::size_t>(whisper_lang_max_id()) + 1);
        const int id = whisper_lang_auto_detect_with_state(model->context(), model->state(), 0,
                                                           n_threads, probabilities.data());
        if (id < 0) {
            return fail(WhisperError(WhisperError::Kind::LanguageDetectionFailed, id));
        }
        const auto index = static_cast<std::size_t>(id);
        // The code points into whisper.cpp's own static language table, so it stays valid after
        // the job and its buffers are gone.
        return DetectedLanguage{whisper_lang_str(id),
                                index < probabilities.size() ? probabilities[index] : 0.0f};
    }));
    return add_caller(std::move(detected));
}

// The returned parameters borrow the language and prompt strings of `settings` as raw pointers, so
// `settings` must stay alive and unchanged until the decoding ends.
whisper_full_params full_params(const DecodingSettings& settings) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.beam_search.beam_size = BEAM_SIZE;
    params.beam_search.patience = BEAM_PATIENCE;
    params.n_threads = settings.n_threads;
    params.translate = false;
    // A null language makes whisper.cpp detect the language itself during decoding. That happens
    // for Language::Unknown and for a detected code that maps to no language.
    params.language = settings.language_code ? settings.language_code->c_str() : nullptr;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.no_speech_thold = NO_SPEECH_THRESHOLD;
    if (settings.initial_prompt) {
        params.initial_prompt = settings.initial_prompt->c_str();
    }
    return params;
}

// whisper.cpp asks between its computation steps whether to give the recognition up.
bool stop_requested(void* cancel) {
    return static_cast<const std::stop_token*>(cancel)->stop_requested();
}

// The job captures `cancel` by reference and hands its address to whisper.cpp; this holds because
// run_blocking returns after the job has ended, while the parameter is still alive.
Result<DecodingOutcome> decode(std::shared_ptr<WhisperModel> model, DecodingSettings settings,
                               std::vector<float> samples, std::stop_token cancel) {
    const int n_samples = RZ_TRY(sample_count(samples.size()));
    auto outcome = RZ_TRY(run_blocking([model = std::move(model), settings = std::move(settings),
                                        samples = std::move(samples), n_samples, &cancel] {
        GgmlWorkSection section(GgmlWorkSection::Kind::RealWork);
        DecodingOutcome outcome{0, std::chrono::steady_clock::now()};
        whisper_full_params params = full_params(settings);
        params.abort_callback = stop_requested;
        params.abort_callback_user_data = &cancel;
        const WhisperCancelScope quiet_when_cancelled(cancel);
        outcome.code = whisper_full_with_state(model->context(), model->state(), params,
                                               samples.data(), n_samples);
        return outcome;
    }));
    // Given up, whatever whisper.cpp made of the steps it ran.
    if (cancel.stop_requested()) {
        return fail(EngineError::transcription_cancelled());
    }
    // Checked after the cancellation, because a recognition that was aborted also ends with a
    // non-zero code and would otherwise be reported as a decoding failure.
    if (outcome.code != 0) {
        return fail(WhisperError(WhisperError::Kind::DecodingFailed, outcome.code));
    }
    return outcome;
}

// The segment's text must be valid UTF-8 as a whole, but a single token may hold only part of a
// character. The token pieces are therefore collected unchecked and left to merge_token_pieces to
// join.
Result<TranscriptionSegment> read_segment(const WhisperModel& model, int segment) {
    const char* text = whisper_full_get_segment_text_from_state(model.state(), segment);
    if (text == nullptr) {
        return fail(WhisperError(WhisperError::Kind::MissingText));
    }
    if (!utf8::is_valid(text)) {
        return fail(WhisperError(WhisperError::Kind::InvalidUtf8));
    }
    const int n_tokens = whisper_full_n_tokens_from_state(model.state(), segment);
    std::vector<TokenPiece> pieces;
    // A negative count would turn into a huge size in the cast, hence the floor of 0; the loop
    // below then runs no step.
    pieces.reserve(static_cast<std::size_t>(std::max(n_tokens, 0)));
    for (int token = 0; token < n_tokens; ++token) {
        const char* piece =
            whisper_full_get_token_text_from_state(model.context(), model.state(), segment, token);
        if (piece == nullptr) {
            return fail(WhisperError(WhisperError::Kind::MissingText));
        }
        pieces.push_back(
            TokenPiece{piece, whisper_full_get_token_p_from_state(model.state(), segment, token)});
    }
    return TranscriptionSegment{
        .text = text,
        .tokens = merge_token_pieces(pieces),
        .start =
            segment_time_seconds(whisper_full_get_segment_t0_from_state(model.state(), segment)),
        .end = segment_time_seconds(whisper_full_get_segment_t1_from_state(model.state(), segment)),
    };
}

// One unreadable segment fails the whole reading, so no partial list is answered. No segments at
// all gives an empty list, which is a valid result.
Result<std::vector<TranscriptionSegment>> read_segments(const WhisperModel& model) {
    std::vector<TranscriptionSegment> segments;
    const int n_segments = whisper_full_n_segments_from_state(model.state());
    for (int segment = 0; segment < n_segments; ++segment) {
        segments.push_back(RZ_TRY(read_segment(model, segment)));
    }
    return segments;
}

}  // namespace

// The thread count is computed from the member gpu_device_, because the parameter of nearly the
// same name has already been moved from. This relies on gpu_device_ being declared before
// n_threads_ in the class.
WhisperCppTranscriber::WhisperCppTranscriber(std::filesystem::path model_path,
                                             std::optional<GGMLDeviceInfo> gpu_device)
    : model_path_(std::move(model_path)),
      gpu_device_(std::move(gpu_device)),
      n_threads_(default_whisper_thread_count(gpu_device_)) {}

WhisperCppTranscriber::~WhisperCppTranscriber() = default;

// Calls the listener directly on the calling thread, so a slow listener delays the load or unload
// that sends the event. Without a listener the event is dropped.
void WhisperCppTranscriber::notify(transcribe::TranscriberEvent event) const {
    if (event_listener_) {
        event_listener_(std::move(event));
    }
}

Result<void> WhisperCppTranscriber::set_event_listener(EventListener listener) {
    event_listener_ = std::move(listener);
    return {};
}

// The earlier model stays held until the new one has loaded, so both take memory for a while. When
// loading fails, the function returns before the assignment, and the listener has seen Loading
// with no Ready after it.
Result<void> WhisperCppTranscriber::load() {
    RZ_INFO(WHISPER_CPP_LOG_TARGET, "Start loading model");
    notify(transcribe::TranscriberEvent::loading());
    RZ_DEBUG(WHISPER_CPP_LOG_TARGET, "Sent model loading event");

    // The earlier model, if any, is freed here (under the teardown section).
    model_ = RZ_TRY(WhisperModel::load(model_path_, gpu_device_));
    RZ_INFO(WHISPER_CPP_LOG_TARGET, "Model loaded successfully");
    notify(transcribe::TranscriberEvent::ready());
    return {};
}

Result<TranscriptionResult> WhisperCppTranscriber::transcribe(TranscribeData data) {
    if (!model_) {
        return fail(EngineError::transcriber_not_started());
    }
    const auto& channels = data.audio.samples();
    // Only the first channel is recognised, so an empty first channel counts as no audio even if
    // others hold samples.
    if (channels.empty() || channels.front().empty()) {
        return fail(WhisperError(WhisperError::Kind::NoSamples));
    }
    const int n_threads = whisper_thread_count(n_threads_);

    std::optional<Language> language = data.language;
    // Stays at 1 when the caller named the language, since nothing had to be guessed.
    float language_probability = 1.0f;
    // Language::Unknown is not detected here; it goes on to the decoding without a language code.
    if (!language || *language == Language::Auto) {
        const std::vector<float>& channel = channels.front();
        // Only the start of the audio is used for detection. It is copied because the job takes
        // ownership of its samples while the full channel is still needed for decoding.
        const std::size_t head = std::min(channel.size(), LANGUAGE_DETECTION_SAMPLES);
        std::vector<float> first(channel.begin(),
                                 channel.begin() + static_cast<std::ptrdiff_t>(head));
        const DetectedLanguage detected =
            language_detector_ ? language_detector_(first)
                               : RZ_TRY(detect_language(model_, std::move(first), n_threads));
        const LanguageDecision decision =
            decide_detected_language(detected.code, detected.probability);
        if (decision.skip) {
            RZ_DEBUG(WHISPER_CPP_LOG_TARGET,
                     "Skip transcription because language probability({}) is low",
                     decision.probability);
            return TranscriptionResult{{}, decision.probability, std::nullopt};
        }
        // May be absent even though the probability was high enough, when the detected code maps
        // to no known language.
        language = decision.language;
        language_probability = decision.probability;
    }

    DecodingSettings settings = make_decoding_settings(
        n_threads_, language,
        build_initial_prompt(data.initial_prompt, data.glossary_terms, language));

    RZ_TRACE(WHISPER_CPP_LOG_TARGET, "Transcription started");
    // Takes the channel out of `data` without copying it; the reference `channels` must not be
    // used from here on.
    std::vector<float> samples = std::move(std::move(data.audio).into_samples().front());
    const DecodingOutcome outcome =
        RZ_TRY(decode(model_, std::move(settings), std::move(samples), std::move(data.cancel)));
    RZ_TRACE(WHISPER_CPP_LOG_TARGET, "Transcription finished in {}",
             duration_debug(std::chrono::steady_clock::now() - outcome.started));

    TranscriptionResult result;
    result.segments = RZ_TRY(read_segments(*model_));
    result.language_probability = language_probability;
    // Read back from the state instead of taken from `language`, so that it is also filled in when
    // whisper.cpp made the choice during decoding.
    result.language = language_from_whisper_code(
        whisper_lang_str(whisper_full_lang_id_from_state(model_->state())));
    return result;
}

// Later transcriptions fail with TranscriberNotStarted until load() is called again. The listener
// hears Finished before the model is released.
Result<void> WhisperCppTranscriber::unload() {
    notify(transcribe::TranscriberEvent::finished());
    // The model is freed under the teardown section once no running job holds it.
    model_.reset();
    return {};
}

}  // namespace razuvod::engine
