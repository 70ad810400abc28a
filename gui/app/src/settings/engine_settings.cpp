/*
 * Turns the settings record into file text and carries out its update operations. An update
 * changes the record in memory and ends in write(), which renders the whole record through the
 * SETTINGS_FIELDS table and hands the text to a SettingsWriter, either waiting for the result or
 * leaving it to `unwaited_writes`. Updates with a restricted set of values check them before
 * changing anything. There is no locking in here, so the caller's lock has to cover both the
 * change and the write.
 */
#include "settings/engine_settings.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "json/pretty_text.hpp"
#include "json/writer.hpp"
#include "settings/settings_fields.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app {

namespace {

namespace fs = std::filesystem;

// Compared byte for byte, so "WAV" is not accepted.
constexpr std::array<std::string_view, 3> AUDIO_ENCODERS = {"wav", "ogg", "m4a"};

// The JSON writer's refusal of a path it cannot write as text.
class PathNotUtf8Error final : public ErrorObject {
  public:
    void write_text(std::string& out) const override {
        out += "path contains invalid UTF-8 characters";
    }
    void write_debug(std::string& out) const override { out += "PathNotUtf8Error"; }
};

}  // namespace

std::string default_audio_encoder() {
    return "m4a";
}

bool is_audio_encoder(std::string_view encoder) {
    return std::ranges::find(AUDIO_ENCODERS, encoder) != AUDIO_ENCODERS.end();
}

Result<std::string> settings_file_text(const EngineSettings& settings, Location where) {
    // Checked before any text is produced, so a path that cannot be written gives an error and no
    // partial JSON.
    if (settings.output_dir && !utf8::is_valid(settings.output_dir->native())) {
        return std::unexpected(to_error_stack(PathNotUtf8Error{}, where));
    }
    std::string compact;
    json::Writer writer(compact);
    writer.begin_object();
    // The table's order is the order of the keys in the file, and direct_settings_reader.cpp reads
    // arrays by that same order.
    for (const detail::SettingsField& field : detail::SETTINGS_FIELDS) {
        field.write(writer, field.key, settings);
    }
    writer.end_object();
    // The compact text is complete before it is laid out for reading.
    return json::pretty_text(compact);
}

Result<void> EngineSettings::write(Location where) const {
    // The text is made before the path is looked at, so an `output_dir` that is not UTF-8 is the
    // error reported even when no settings path is set.
    const std::string text = RZ_TRY_AT(where, settings_file_text(*this));
    if (!settings_path) {
        return fail(Error::app_data_directory_not_set(), where);
    }
    // The record's own writer goes first; the shared one serves records without any.
    const std::shared_ptr<SettingsWriter> to = writer ? writer : SettingsWriter::shared();
    if (unwaited_writes) {
        to->write(*settings_path, text, unwaited_writes->expect());
        // Success here means only that the text was handed over; a failure on disk shows up in the
        // outcome object. The text was rendered above, so later changes to the record do not
        // affect this write.
        return {};
    }
    return add_caller(to->write_and_wait(*settings_path, text), where);
}

EngineSettings EngineSettings::reseted() const {
    // `unwaited_writes` is not carried over, so write() on the new record waits for the disk until
    // the caller sets it. Nothing is written here.
    EngineSettings settings;
    settings.settings_path = settings_path;
    settings.writer = writer;
    return settings;
}

void EngineSettings::copy_backup(const fs::path& directory) {
    // Set before the copy and kept whether or not the copy works, so later writes have a target
    // even when no settings file exists yet.
    settings_path = directory / SETTINGS_FILE_NAME;
    std::error_code ignored;
    // An earlier backup is overwritten. The overload with an error code reports filesystem errors
    // through `ignored` and does not throw them.
    fs::copy_file(*settings_path, directory / SETTINGS_BACKUP_FILE_NAME,
                  fs::copy_options::overwrite_existing, ignored);
}

Result<void> EngineSettings::set_output_dir(fs::path dir, Location where) {
    output_dir = std::move(dir);
    return write(where);
}

Result<void> EngineSettings::set_audio_encoder(std::string encoder, Location where) {
    // Checked while `encoder` is still intact; moving it into the record first would lose the old
    // value on a refusal.
    if (!is_audio_encoder(encoder)) {
        return fail(Error::audio_encoder_not_found(std::move(encoder)), where);
    }
    audio_encoder = std::move(encoder);
    return write(where);
}

Result<void> EngineSettings::set_pre_add_speakers(std::vector<std::string> speakers,
                                                  Location where) {
    pre_add_speakers = std::move(speakers);
    return write(where);
}

Result<void> EngineSettings::add_recent_output_dir(std::string path, Location where) {
    // Erasing first keeps the entries distinct: adding b to a, b, c gives b, a, c. `path` is the
    // function's own copy, so it stays valid even if the caller passed an element of this list.
    std::erase(recent_output_dir, path);
    recent_output_dir.insert(recent_output_dir.begin(), std::move(path));
    if (recent_output_dir.size() > RECENT_OUTPUT_DIR_LIMIT) {
        // With ten entries, a new path makes eleven and the oldest, at the back, is dropped; a
        // path already listed leaves the count unchanged.
        recent_output_dir.resize(RECENT_OUTPUT_DIR_LIMIT);
    }
    return write(where);
}

Result<void> EngineSettings::set_transcription_lang(std::string lang, Location where) {
    transcription_lang = std::move(lang);
    return write(where);
}

bool EngineSettings::is_device_output_enabled(std::string_view device,
                                              AudioDeviceOutputType type) const {
    // Uses find() so that asking about an unknown device adds no entry; a device without one
    // counts as having each output disabled. The key is copied to a string because the map is
    // keyed by std::string.
    const auto entry = enabled_outputs.find(std::string(device));
    return entry != enabled_outputs.end() &&
           std::ranges::find(entry->second, type) != entry->second.end();
}

Result<void> EngineSettings::set_device_output_enabled(std::string device,
                                                       AudioDeviceOutputType type, bool enabled,
                                                       Location where) {
    // Creates an empty list for a device seen for the first time.
    std::vector<AudioDeviceOutputType>& outputs = enabled_outputs[std::move(device)];
    if (!enabled) {
        std::erase(outputs, type);
    } else if (std::ranges::find(outputs, type) == outputs.end()) {
        // Reached only when the type is not listed yet, so enabling twice keeps one entry.
        outputs.push_back(type);
    }
    return write(where);
}

Result<void> EngineSettings::set_add_registered_speakers(std::vector<std::string> speakers,
                                                         Location where) {
    add_registered_speakers = std::move(speakers);
    return write(where);
}

Result<void> EngineSettings::set_glossary_term_group_ids(std::vector<std::int64_t> ids,
                                                         Location where) {
    // The new list replaces the old one whole; nothing is merged.
    glossary_term_group_ids = std::move(ids);
    return write(where);
}

Result<void> EngineSettings::set_llama_cpp_gpu_device_info(
    std::optional<ggml::GGMLDeviceSettings> device, Location where) {
    llama_cpp_gpu_device_info = std::move(device);
    return write(where);
}

Result<void> EngineSettings::set_whisper_cpp_gpu_device_info(
    std::optional<ggml::GGMLDeviceSettings> device, Location where) {
    whisper_cpp_gpu_device_info = std::move(device);
    return write(where);
}

Result<void> EngineSettings::set_translate_transcript_to_language(engine::Language language,
                                                                  Location where) {
    // Guards the field's rule that it names an actual target language, which has to hold before
    // the record is changed, since write() does not check it.
    if (language == engine::Language::Auto || language == engine::Language::Unknown) {
        return fail(
            engine::EngineError::invalid_parameter(std::string(engine::language_name(language)) +
                                                   " cannot be used as a translation target"),
            where);
    }
    translate_transcript_to_language = language;
    return write(where);
}

}  // namespace razuvod::app
