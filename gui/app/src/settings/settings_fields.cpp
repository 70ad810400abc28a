/*
 * Builds the table that ties each key of "settings.json" to three functions: one reads a parsed
 * value, one stands in when the value could not be parsed, one writes the member. The member's
 * type picks the JSON form at compile time: read_setting_value and write_setting_value branch on
 * it and call themselves for what optionals, lists and maps hold. Most entries come from
 * tolerant(), whose two readers put an empty value in place of a bad one and report success. The
 * speaker model, the glossary ids and the writing of send_diagnosis have functions of their own.
 * The functions keep no state and work on the EngineSettings they are handed.
 */
#include "settings/settings_fields.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/container_traits.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "models/ai_model_type_json.hpp"

namespace razuvod::app::detail {
namespace {

using json::IS_OPTIONAL;
using json::IS_VECTOR;

template <class T>
inline constexpr bool IS_MAP = false;
// Matches maps keyed by std::string alone, as the keys of a JSON object are strings; a map with
// another key type would fall to the last branch of the read and write functions.
template <class V>
inline constexpr bool IS_MAP<std::unordered_map<std::string, V>> = true;

// What fits a member's type: the value's JSON form, all of it (one bad element of a list or
// map fails the whole value).
template <class T>
json::ReadResult<T> read_setting_value(const json::Tree& value) {
    // The branches compare exact types, so a member of another integer type than std::int64_t
    // would not take the integer branch but end at json::read.
    if constexpr (std::is_same_v<T, bool>) {
        return json::read_bool(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return json::read_string(value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return std::filesystem::path(RZ_TRY(json::read_string(value)));
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return json::read_i64(value);
    } else if constexpr (std::is_same_v<T, models::AIModelType>) {
        return models::ai_model_type_from_json(value);
    } else if constexpr (IS_OPTIONAL<T>) {
        // Null is the empty optional. A value the inner type refuses is an error and not an empty
        // optional; turning it into one is left to the tolerant readers.
        if (value.is_null()) {
            return T{};
        }
        return T(RZ_TRY(read_setting_value<typename T::value_type>(value)));
    } else if constexpr (IS_VECTOR<T>) {
        // Tested before the loop, so that an object or a lone scalar is refused with a description
        // of what it was.
        if (!value.is_array()) {
            return std::unexpected(json::invalid_type(json::describe_value(value), "a sequence"));
        }
        T list;
        for (const json::Tree& element : value) {
            // The first element that fails leaves the function with its error, and the elements
            // gathered so far are dropped with `list`. An empty array gives an empty list.
            list.push_back(RZ_TRY(read_setting_value<typename T::value_type>(element)));
        }
        return list;
    } else if constexpr (IS_MAP<T>) {
        if (!value.is_object()) {
            return std::unexpected(json::invalid_type(json::describe_value(value), "a map"));
        }
        T map;
        for (const auto& [key, member] : value.items()) {
            map.emplace(key, RZ_TRY(read_setting_value<typename T::mapped_type>(member)));
        }
        return map;
    } else {
        return json::read<T>(value);
    }
}

// Mirrors read_setting_value type by type: a form changed in one has to change in the other, or a
// written file no longer reads back.
template <class T>
void write_setting_value(json::Writer& writer, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        writer.string(value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        writer.string(value.native());
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        writer.number(value);
    } else if constexpr (IS_OPTIONAL<T>) {
        if (value) {
            write_setting_value(writer, *value);
        } else {
            // write_member has already put the key, so an absent value still needs something after
            // it; null reads back as the empty optional.
            writer.null();
        }
    } else if constexpr (IS_VECTOR<T>) {
        writer.begin_array();
        for (const auto& element : value) {
            write_setting_value(writer, element);
        }
        writer.end_array();
    } else if constexpr (IS_MAP<T>) {
        writer.begin_object();
        // The map is unordered, so the order of its members in the file is not fixed.
        for (const auto& [key, member] : value) {
            writer.key(key);
            write_setting_value(writer, member);
        }
        writer.end_object();
    } else if constexpr (std::is_same_v<T, models::AIModelType>) {
        models::write_json(writer, value);
    } else if constexpr (std::is_same_v<T, engine::WeSpeakerModelType>) {
        // Writes the name that read_speaker_model looks up. The read side has no branch for this
        // type because the table reads the speaker model through that function.
        writer.string(engine::wespeaker_model_type_name(value));
    } else {
        write_json(writer, value);
    }
}

// `settings.*Member` on an lvalue has a reference type; it is stripped here because the is_same
// tests above match bare types only.
template <auto Member>
using MemberType = std::remove_cvref_t<decltype(std::declval<EngineSettings&>().*Member)>;

template <auto Member>
json::ReadResult<void> read_tolerant(EngineSettings& settings, const json::Tree& value) {
    // Read into a result of its own first, so that a list failing at its third element does not
    // leave the member holding two.
    auto read = read_setting_value<MemberType<Member>>(value);
    if (read) {
        settings.*Member = std::move(*read);
    } else {
        RZ_ERROR(SETTINGS_LOG_TARGET, "Failed to deserialize value, using default instead: {}",
                 IGNORED_VALUE_MARKER);
        // The type's empty value, not the one in the default record: a bool becomes false, a
        // string empty, an optional absent, whatever the member held before.
        settings.*Member = MemberType<Member>{};
    }
    return {};
}

// The counterpart of read_tolerant for when there is only an error and no tree value; it must
// leave the member with the same empty value, so that both ways of reading agree.
template <auto Member>
json::ReadResult<void> read_untakeable_tolerant(EngineSettings& settings,
                                                const json::ReadError& error) {
    RZ_ERROR(SETTINGS_LOG_TARGET, "Deserialization error: {}, using default instead",
             error.to_string());
    settings.*Member = MemberType<Member>{};
    return {};
}

// The speaker model falls back without a word: any value but a known name is the default model.
json::ReadResult<void> read_speaker_model(EngineSettings& settings, const json::Tree& value) {
    // Set before the checks, so that a value that is no string and a string that is no known name
    // both end at the default without a branch of their own.
    settings.speaker_embedding_model = engine::WeSpeakerModelType::VoxCelebEcapaTdnn512;
    if (value.is_string()) {
        if (auto parsed =
                engine::wespeaker_model_type_from_str(value.get_ref<const std::string&>())) {
            settings.speaker_embedding_model = *parsed;
        }
    }
    return {};
}

// Must name the same default model as read_speaker_model. The error goes unused because this
// member falls back without a log line.
json::ReadResult<void> read_untakeable_speaker_model(EngineSettings& settings,
                                                     const json::ReadError& /*error*/) {
    settings.speaker_embedding_model = engine::WeSpeakerModelType::VoxCelebEcapaTdnn512;
    return {};
}

// The glossary group ids are read strictly: a bad value fails the whole load.
json::ReadResult<void> read_glossary_ids(EngineSettings& settings, const json::Tree& value) {
    // RZ_TRY returns before the assignment, so a failed read leaves the member as it was and
    // passes the error up.
    settings.glossary_term_group_ids = RZ_TRY(read_setting_value<std::vector<std::int64_t>>(value));
    return {};
}

// Hands the error on, so that the ids are as strict here as in read_glossary_ids.
json::ReadResult<void> read_untakeable_glossary_ids(EngineSettings& /*settings*/,
                                                    const json::ReadError& error) {
    return std::unexpected(error);
}

// The member is a template argument, so each instantiation is a plain function whose address fits
// SettingsField::write.
template <auto Member>
void write_member(json::Writer& writer, std::string_view key, const EngineSettings& settings) {
    writer.key(key);
    write_setting_value(writer, settings.*Member);
}

// Left out while the user has never answered.
void write_send_diagnosis(json::Writer& writer, std::string_view key,
                          const EngineSettings& settings) {
    // Tests whether there is an answer, not what it is: a stored "no" is still written, as false.
    if (settings.send_diagnosis) {
        writer.key(key).boolean(*settings.send_diagnosis);
    }
}

// The key is kept as a view, so it has to outlive the table, as a literal does. Key and member are
// given separately and the compiler does not compare them.
template <auto Member>
constexpr SettingsField tolerant(std::string_view key) {
    return {key, &read_tolerant<Member>, &read_untakeable_tolerant<Member>, &write_member<Member>};
}

using S = EngineSettings;

}  // namespace

// The order carries meaning: a file in array form is read by index, so its first element goes to
// transcription_model and its second to transcription_lang. One entry more than
// SETTINGS_FIELD_COUNT does not compile, but one fewer leaves a last entry with null function
// pointers, so the count, the table and the number in EXPECTED_ELEMENTS have to change together.
const std::array<SettingsField, SETTINGS_FIELD_COUNT> SETTINGS_FIELDS = {
    tolerant<&S::transcription_model>("transcription_model"),
    tolerant<&S::transcription_lang>("transcription_lang"),
    tolerant<&S::transcription_translate>("transcription_translate"),
    tolerant<&S::output_dir>("output_dir"),
    tolerant<&S::enabled_outputs>("enabled_outputs"),
    tolerant<&S::recent_output_dir>("recent_output_dir"),
    tolerant<&S::audio_encoder>("audio_encoder"),
    tolerant<&S::dev_mode>("dev_mode"),
    SettingsField{"send_diagnosis", &read_tolerant<&S::send_diagnosis>,
                  &read_untakeable_tolerant<&S::send_diagnosis>, &write_send_diagnosis},
    tolerant<&S::proofreading>("proofreading"),
    tolerant<&S::add_registered_speakers>("add_registered_speakers"),
    tolerant<&S::pre_add_speakers>("pre_add_speakers"),
    tolerant<&S::use_online_ai_transcriber>("use_online_ai_transcriber"),
    tolerant<&S::summarize_transcript>("summarize_transcript"),
    tolerant<&S::translate_transcript_model>("translate_transcript_model"),
    tolerant<&S::translate_transcript>("translate_transcript"),
    tolerant<&S::translate_transcript_to_language>("translate_transcript_to_language"),
    tolerant<&S::summarize_transcript_model>("summarize_transcript_model"),
    tolerant<&S::chat_llm_model>("chat_llm_model"),
    tolerant<&S::llm_proofread_transcript_model_mode>("llm_proofread_transcript_model_mode"),
    SettingsField{"speaker_embedding_model", &read_speaker_model, &read_untakeable_speaker_model,
                  &write_member<&S::speaker_embedding_model>},
    tolerant<&S::llama_cpp_gpu_device_info>("llama_cpp_gpu_device_info"),
    tolerant<&S::whisper_cpp_gpu_device_info>("whisper_cpp_gpu_device_info"),
    tolerant<&S::audio_preprocessing_enabled>("audio_preprocessing_enabled"),
    SettingsField{"glossary_term_group_ids", &read_glossary_ids, &read_untakeable_glossary_ids,
                  &write_member<&S::glossary_term_group_ids>},
};

}  // namespace razuvod::app::detail
