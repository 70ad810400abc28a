/*
 * Finds the files of the chosen speech model, saves the choice and gives the model to the engine's
 * transcriber loop. configure_model sorts the model type into a family, the family selects a file
 * search, and the search yields either a bare Whisper path or a finished TranscriberModel. The
 * order of steps matters: the choice is saved only after the search has succeeded, and the engine
 * slot is locked last, so a failed search leaves both settings and engine as they were. Incomplete
 * files end as an error or as a plain false, depending on the recording's online flag.
 */
#include "engine_setup/configure_model.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "engine_setup/log_target.hpp"
#include "engine_setup/saved_gpu_device.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "initialize/debug_path.hpp"
#include "log/log.hpp"
#include "models/catalogue.hpp"
#include "models/model_paths.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "transcript_data/ort/common/ort_config.hpp"
#include "transcript_data/transcriber_model.hpp"
#include "utf8/path_text.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::setup {
namespace {

namespace fs = std::filesystem;
using engine::TranscriberModel;

// Models of one family share a file layout, so the family alone decides which search runs and
// which message reports missing files.
enum class Family { Whisper, Parakeet, Cohere, Transducer };

// Both high-precision types and the light-weight one map to Whisper, for instance, while a type
// not listed gives nullopt, which configure_model turns into an error. Because of the default
// label the compiler will not point out a newly added speech model; it has to be entered here by
// hand.
std::optional<Family> family_of(models::AIModelType model) {
    using M = models::AIModelType;
    switch (model) {
        case M::TranscribeHighPrecision:
        case M::TranscribeHighPrecisionTurbo:
        case M::TranscribeLightWeight:
            return Family::Whisper;
        case M::TranscribeParakeetJa:
            return Family::Parakeet;
        case M::TranscribeCohereMultilingual:
            return Family::Cohere;
        case M::TranscribeLightWeightJa:
            return Family::Transducer;
        default:
            return std::nullopt;
    }
}

// The Whisper model file; its device is resolved only after the choice is recorded.
struct WhisperFile {
    fs::path model_path;
};

// What the file search found: a Whisper file, or a model ready to hand over.
using ModelFiles = std::variant<WhisperFile, TranscriberModel>;

// The error_code overload does not throw for file system errors. A path that cannot be examined,
// for example for lack of permission, therefore counts as absent.
bool file_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The whole path as text, ill-formed bytes replaced.
using utf8::path_text;

// The catalogue's paths of the model that exist, in catalogue order.
std::vector<fs::path> existing_paths(models::AIModelType model, const fs::path& data_dir) {
    std::vector<fs::path> found;
    for (fs::path& path : models::get_paths(models::builtin_catalogue(), model, data_dir)) {
        if (file_exists(path)) {
            found.push_back(std::move(path));
        }
    }
    return found;
}

// Needs both the model and its token list; with either one absent the result is nullopt, and
// find_model_files decides whether that is an error.
std::optional<TranscriberModel> find_parakeet(const fs::path& data_dir) {
    std::optional<fs::path> model_path;
    std::optional<fs::path> tokens_path;
    for (const fs::path& path :
         existing_paths(models::AIModelType::TranscribeParakeetJa, data_dir)) {
        const std::string text = path_text(path);
        // Both names carry the same prefix, so the ending tells them apart. Should several paths
        // match, the last one in catalogue order is kept.
        if (text.contains("676821f9_") && text.ends_with(".bin")) {
            model_path = path;
        } else if (text.ends_with("676821f9_tokens.txt")) {
            tokens_path = path;
        }
    }
    if (!model_path || !tokens_path) {
        return std::nullopt;
    }
    return TranscriberModel{TranscriberModel::OrtParakeet{*model_path, *tokens_path}};
}

// All three parts must be present: an encoder and a decoder without the token list still give
// nullopt, never a partly filled model.
std::optional<TranscriberModel> find_cohere(const fs::path& data_dir) {
    std::optional<fs::path> encoder;
    std::optional<fs::path> decoder;
    std::optional<fs::path> tokens;
    for (const fs::path& path :
         existing_paths(models::AIModelType::TranscribeCohereMultilingual, data_dir)) {
        const std::string text = path_text(path);
        if (text.ends_with("cohere-encoder.int8.onnx")) {
            encoder = path;
        } else if (text.ends_with("cohere-decoder.int8.onnx")) {
            decoder = path;
        } else if (text.ends_with("cohere-tokens.txt")) {
            tokens = path;
        }
    }
    if (!encoder || !decoder || !tokens) {
        return std::nullopt;
    }
    return TranscriberModel{TranscriberModel::OrtCohere{*encoder, *decoder, *tokens}};
}

// Without the online flag a missing file fails at once, naming it. A path is matched on its
// text with ill-formed bytes replaced; a match whose bytes are not UTF-8 cannot be handed to
// the recogniser and fails.
Result<std::optional<TranscriberModel>> find_transducer(const fs::path& data_dir, bool online) {
    engine::OrtConfig config;
    for (const fs::path& path : models::get_paths(
             models::builtin_catalogue(), models::AIModelType::TranscribeLightWeightJa, data_dir)) {
        if (!file_exists(path)) {
            if (online) {
                // With the online flag a gap is tolerated for now: the part's field stays empty,
                // and the check after the loop turns that into nullopt.
                continue;
            }
            return fail(Error::display_to_user(
                fmt::format("Local ort model not found: path: {}", debug_path(path))));
        }
        const std::string name = path.filename().native();
        RZ_TRACE(SETUP_LOG_TARGET, "Found file: {}", utf8::is_valid(name) ? name : "unknown");

        const std::string text = path_text(path);
        // Points at the config field this path will fill, so that the UTF-8 check and the
        // assignment are written once for all four parts. The tests run on the whole path and the
        // first one that matches decides the field.
        std::string* field = nullptr;
        if (text.contains("encoder.bin")) {
            field = &config.encoder;
            RZ_DEBUG(SETUP_LOG_TARGET, "Found encoder: {}", text);
        } else if (text.contains("decoder.bin")) {
            field = &config.decoder;
        } else if (text.contains("joiner.bin")) {
            field = &config.joiner;
        } else if (text.contains("tokens.txt")) {
            field = &config.tokens;
        }
        // A catalogue file that is none of the four parts is not passed on, yet without the online
        // flag it must still exist to get this far.
        if (field == nullptr) {
            continue;
        }
        if (!utf8::is_valid(path.native())) {
            return fail(
                Error::display_to_user(fmt::format("無効なファイルパス: {}", debug_path(path))));
        }
        *field = path.native();
    }
    RZ_DEBUG(SETUP_LOG_TARGET, "Zipformer Conf {}", engine::debug_string(config.get_model()));
    // An empty field stands for a part that was not found, so a single gap is enough to reject the
    // whole set.
    if (config.encoder.empty() || config.decoder.empty() || config.joiner.empty() ||
        config.tokens.empty()) {
        return std::nullopt;
    }
    return TranscriberModel{TranscriberModel::Ort{std::move(config)}};
}

// The family's files; none when incomplete while the online flag is set.
Result<std::optional<ModelFiles>> find_model_files(Family family, models::AIModelType model,
                                                   const fs::path& data_dir, bool online) {
    std::optional<TranscriberModel> found;
    // Stays empty for the transducer family, whose search reports a missing file itself, with its
    // path.
    std::string_view missing_message;
    switch (family) {
        case Family::Whisper:
            // A missing file shows when the transcriber loop loads the model.
            return ModelFiles{WhisperFile{
                RZ_TRY(models::get_bin_path(models::builtin_catalogue(), model, data_dir))}};
        case Family::Transducer:
            found = RZ_TRY(find_transducer(data_dir, online));
            break;
        case Family::Parakeet:
            found = find_parakeet(data_dir);
            missing_message = "Local Parakeet model not found";
            break;
        case Family::Cohere:
            found = find_cohere(data_dir);
            missing_message = "Local Cohere ONNX model not found";
            break;
    }
    if (found) {
        return ModelFiles{std::move(*found)};
    }
    // With the online flag, incomplete files are an ordinary outcome and not an error. The check
    // for an empty message keeps the transducer case from failing with a blank text.
    if (online || missing_message.empty()) {
        return std::nullopt;
    }
    return fail(Error::display_to_user(std::string(missing_message)));
}

// Both fields are changed and written under one lock, so no other holder of the lock sees the new
// model beside the old online flag. The fields are assigned before the write, so they keep their
// new values in memory even when writing fails.
Result<void> record_choice(ManagedSettings& settings, models::AIModelType model) {
    auto locked = settings.lock();
    locked->transcription_model = model;
    locked->use_online_ai_transcriber = false;
    return locked->write();
}

// Hands the model to the transcriber loop while holding the engine slot.
Result<void> hand_over(TranscriberModel model) {
    auto engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized());
    }
    return engine::set_transcriber_model(engine->transcriber(), std::move(model));
}

}  // namespace

// Example: for TranscribeCohereMultilingual with the token file absent, find_cohere returns
// nullopt. If the recording allows the online recogniser, the result is false; otherwise the call
// fails with "Local Cohere ONNX model not found".
Result<bool> configure_model(const EngineStruct& recording, ManagedSettings& settings,
                             const fs::path& data_dir, models::AIModelType model_type,
                             const bench::BenchSources& devices, Location where) {
    const std::optional<Family> family = family_of(model_type);
    if (!family) {
        return fail(Error::display_to_user(fmt::format("Unsupported transcription model type: {}",
                                                       models::ai_model_type_name(model_type))),
                    where);
    }
    // The flag tested here belongs to the recording; the one that record_choice clears belongs to
    // the settings.
    std::optional<ModelFiles> files = RZ_TRY_AT(
        where, find_model_files(*family, model_type, data_dir, recording.use_online_transcriber));
    if (!files) {
        return false;
    }
    // Comes before the device lookup and the hand-over, so if either of those fails the new choice
    // is already saved. If saving fails, the engine does not get the model. The settings lock is
    // released on return, before the device lookup is given the settings.
    RZ_TRY_AT(where, record_choice(settings, model_type));

    // Only Whisper still needs a device at this point; the other families come out of the search
    // as complete models. Both branches move out of the variant, so it must not be read
    // afterwards.
    if (auto* whisper = std::get_if<WhisperFile>(&*files)) {
        std::optional<engine::GGMLDeviceInfo> device = RZ_TRY_AT(
            where, resolve_saved_gpu_device(bench::GGMLGpuExecutor::WhisperCpp, settings, devices));
        RZ_TRY_AT(where, hand_over(TranscriberModel::from_whisper_model_path(
                             std::move(whisper->model_path), std::nullopt, std::move(device))));
    } else {
        RZ_TRY_AT(where, hand_over(std::move(std::get<TranscriberModel>(*files))));
    }
    return true;
}

}  // namespace razuvod::app::setup
