/*
 * Checks how EngineSettings::load turns the text of settings.json into a record. A table of texts
 * shows which bad values fall back, what is logged for them, and when load writes the file back. A
 * second table lists texts for which the load fails and the file stays as it was. The tables reuse
 * one file and one running event log, so each case rewrites the file, and the first table also
 * notes where its own log lines begin. The last tests cover a missing file and a rewrite that
 * cannot be completed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "settings/engine_settings.hpp"
#include "settings/managed_settings.hpp"
#include "settings_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using engine::Language;
using engine::WeSpeakerModelType;
using testing::read_file;
using testing::write_file;

// Logged for a value of the wrong kind. It does not name the field, so a case that expects it
// twice is one where two fields fell back.
constexpr const char* FIT = "Failed to deserialize value, using default instead: IgnoredAny";

// One text for load and what must follow from it. An empty `logged` means that the load has to be
// silent, and `rewritten` is left out where the file must stay as it is.
struct LoadCase {
    const char* name;
    std::string text;
    std::function<void(const EngineSettings&)> check;
    // The settings' error lines, in order.
    std::vector<std::string> logged;
    bool rewritten = false;
};

// Every field at the value a file without keys gives.
void expect_absent_key_values(const EngineSettings& s) {
    // These are not the values of a default-built record: without a file, proofreading is true and
    // the language is "auto", but a file that lacks the keys gives false and an empty text.
    EXPECT_FALSE(s.proofreading);
    EXPECT_EQ(s.transcription_lang, "");
    // This holds only for an absent key. An encoder of the wrong kind, such as the number 5, gives
    // an empty text instead.
    EXPECT_EQ(s.audio_encoder, "m4a");
    EXPECT_TRUE(s.audio_preprocessing_enabled);
    EXPECT_EQ(s.translate_transcript_to_language, Language::Japanese);
    EXPECT_EQ(s.speaker_embedding_model, WeSpeakerModelType::VoxCelebEcapaTdnn512);
    EXPECT_FALSE(s.send_diagnosis.has_value());
    EXPECT_TRUE(s.enabled_outputs.empty());
}

// A positional record with one element more than the record has fields.
std::string twenty_six_nulls() {
    // The first null stands before the loop, which adds 25 more for i from 1 to 25. The record has
    // 25 fields, so the count has to grow with each new field, or the surplus is gone.
    std::string text = "[null";
    for (int i = 1; i < 26; ++i) {
        text += ",null";
    }
    return text + "]";
}

class SettingsLoadTest : public log::testing::LogCaptureTest {
  protected:
    fs::path file() const { return dir_.path() / "settings.json"; }

    // The settings' log lines from the `first` event on.
    std::vector<std::string> settings_errors(std::size_t first = 0) const {
        std::vector<std::string> lines;
        const auto all = events();
        for (std::size_t i = first; i < all.size(); ++i) {
            const auto& event = all[i];
            if (event.target == SETTINGS_LOG_TARGET) {
                EXPECT_EQ(event.level, log::Level::Error) << event.message;
                lines.push_back(event.message);
            }
        }
        return lines;
    }

    test_support::TempDir dir_;
};

TEST_F(SettingsLoadTest, ReadsEachFieldTolerantlyAndRewritesOnlyForLegacyKeysAndTheTarget) {
    // The file is written back in two situations: it holds a legacy key, or its translation target
    // is not a usable language. Other fallbacks, logged or not, leave the text alone.
    const std::vector<LoadCase> cases = {
        {"empty object", "{}", expect_absent_key_values, {}},
        {"empty array", "[]", expect_absent_key_values, {}},
        {"unknown key", R"({"future": {"a": [1]}})", expect_absent_key_values, {}},
        {"out-of-range number under an unknown key",
         R"({"future": 1e400, "proofreading": true})",
         [](const EngineSettings& s) { EXPECT_TRUE(s.proofreading); },
         {}},
        {"out-of-range number under a known key",
         R"({"proofreading": 1e400, "dev_mode": true})",
         [](const EngineSettings& s) {
             // 1e400 is too large for a double, but it costs only its own key: dev_mode after it
             // is still read. Column 22 in the message is the last character of the number. Under
             // an unknown key the same number is passed over without a log line.
             EXPECT_FALSE(s.proofreading);
             EXPECT_TRUE(s.dev_mode);
         },
         {"Deserialization error: number overflow parsing '1e400' at line 1 column 22, using "
          "default instead"}},
        {"legacy key",
         R"({"is_vad_enabled": true, "proofreading": true})",
         [](const EngineSettings& s) { EXPECT_TRUE(s.proofreading); },
         {},
         true},
        {"legacy keys",
         R"({"vad_threshold": 0.5, "transcription_threads": 4})",
         expect_absent_key_values,
         {},
         true},
        {"target Auto",
         R"({"translate_transcript_to_language": "Auto"})",
         expect_absent_key_values,
         {},
         true},
        {"target Unknown",
         R"({"translate_transcript_to_language": "Unknown"})",
         expect_absent_key_values,
         {},
         true},
        {"target no language",
         R"({"translate_transcript_to_language": "Klingon"})",
         expect_absent_key_values,
         {FIT},
         true},
        {"target a number",
         R"({"translate_transcript_to_language": 3})",
         expect_absent_key_values,
         {FIT},
         true},
        {"target English",
         R"({"translate_transcript_to_language": "English"})",
         [](const EngineSettings& s) {
             // Keys missing from the file are no reason to rewrite it.
             EXPECT_EQ(s.translate_transcript_to_language, Language::English);
         },
         {}},
        {"bool as text",
         R"({"proofreading": "yes", "dev_mode": 1})",
         [](const EngineSettings& s) {
             // Nothing is converted: neither "yes" nor 1 counts as true. Each of the two fields
             // logs its own line.
             EXPECT_FALSE(s.proofreading);
             EXPECT_FALSE(s.dev_mode);
         },
         {FIT, FIT}},
        {"encoder a number",
         R"({"audio_encoder": 5})",
         [](const EngineSettings& s) { EXPECT_EQ(s.audio_encoder, ""); },
         {FIT}},
        {"one bad element empties a list",
         R"({"recent_output_dir": ["/a", 1]})",
         [](const EngineSettings& s) { EXPECT_TRUE(s.recent_output_dir.empty()); },
         {FIT}},
        {"older output forms",
         R"({"enabled_outputs": {"mic": ["sound", "text"]}})",
         [](const EngineSettings& s) {
             // Checked first because at() throws for a missing key. The older names are read
             // without a log line and without a rewrite.
             ASSERT_EQ(s.enabled_outputs.count("mic"), 1U);
             EXPECT_EQ(s.enabled_outputs.at("mic"),
                       (std::vector{AudioDeviceOutputType::Audio, AudioDeviceOutputType::Text}));
         },
         {}},
        {"diagnosis null", R"({"send_diagnosis": null})", expect_absent_key_values, {}},
        {"diagnosis false",
         R"({"send_diagnosis": false})",
         [](const EngineSettings& s) { EXPECT_EQ(s.send_diagnosis, false); },
         {}},
        {"speaker model",
         R"({"speaker_embedding_model": "VoxCelebResNet34"})",
         [](const EngineSettings& s) {
             // This field is more lenient than the others: a name in the wrong case, null or a
             // number out of range gives the default model without a log line.
             EXPECT_EQ(s.speaker_embedding_model, WeSpeakerModelType::VoxCelebResNet34);
         },
         {}},
        {"speaker model in lower case",
         R"({"speaker_embedding_model": "voxcelebresnet34"})",
         expect_absent_key_values,
         {}},
        {"speaker model null",
         R"({"speaker_embedding_model": null})",
         expect_absent_key_values,
         {}},
        {"speaker model out of range",
         R"({"speaker_embedding_model": 1e400})",
         expect_absent_key_values,
         {}},
        {"mode enabled",
         R"({"llm_proofread_transcript_model_mode": {"Enabled": "Gemma4_E2B_IT"}})",
         [](const EngineSettings& s) {
             // Enabled needs its model, so the bare word "Enabled" or an unknown model name leaves
             // the mode unset and logs a line.
             EXPECT_EQ(
                 s.llm_proofread_transcript_model_mode,
                 TranscriptLlmProofreadModelMode::enabled(models::AIModelType::Gemma4_E2B_IT));
         },
         {}},
        {"mode unit as a map",
         R"({"llm_proofread_transcript_model_mode": {"Disabled": null}})",
         [](const EngineSettings& s) {
             // A mode without a model may be written as a plain name or as a key with null. The
             // case of the name counts: "disabled" is not accepted.
             EXPECT_EQ(s.llm_proofread_transcript_model_mode,
                       TranscriptLlmProofreadModelMode::disabled());
         },
         {}},
        {"mode same as summary",
         R"({"llm_proofread_transcript_model_mode": "SameAsSummarize"})",
         [](const EngineSettings& s) {
             EXPECT_EQ(s.llm_proofread_transcript_model_mode,
                       TranscriptLlmProofreadModelMode::same_as_summarize());
         },
         {}},
        {"mode Enabled without model",
         R"({"llm_proofread_transcript_model_mode": "Enabled"})",
         [](const EngineSettings& s) { EXPECT_FALSE(s.llm_proofread_transcript_model_mode); },
         {FIT}},
        {"mode with unknown model",
         R"({"llm_proofread_transcript_model_mode": {"Enabled": "gemma"}})",
         [](const EngineSettings& s) { EXPECT_FALSE(s.llm_proofread_transcript_model_mode); },
         {FIT}},
        {"mode in lower case",
         R"({"llm_proofread_transcript_model_mode": "disabled"})",
         [](const EngineSettings& s) { EXPECT_FALSE(s.llm_proofread_transcript_model_mode); },
         {FIT}},
        {"device without index",
         R"({"llama_cpp_gpu_device_info": {"name": "G", "backend": "Cpu"}})",
         [](const EngineSettings& s) { EXPECT_FALSE(s.llama_cpp_gpu_device_info); },
         {FIT}},
        {"device as array",
         R"({"whisper_cpp_gpu_device_info": ["G", "Vulkan", 1]})",
         [](const EngineSettings& s) {
             // In an array the parts go by position: name, backend, index. All three are needed;
             // an object without the index gives no device.
             EXPECT_EQ(s.whisper_cpp_gpu_device_info,
                       (ggml::GGMLDeviceSettings{"G", ggml::Backend::Vulkan, 1}));
         },
         {}},
        {"duplicate key in parseable text",
         R"({"proofreading": false, "proofreading": true})",
         [](const EngineSettings& s) { EXPECT_TRUE(s.proofreading); },
         {}},
        {"positional",
         R"([null, "ja", true])",
         [](const EngineSettings& s) {
             // Elements of a top-level array fill the fields in the order of the file's keys: null
             // for the model, "ja" for the language, true for translation. Moving a field would
             // change what such a file means.
             EXPECT_EQ(s.transcription_lang, "ja");
             EXPECT_TRUE(s.transcription_translate);
             // Fields beyond the end of the array get the value of an absent key.
             EXPECT_EQ(s.audio_encoder, "m4a");
         },
         {}},
        {"glossary ids",
         R"({"glossary_term_group_ids": [3, -9223372036854775808]})",
         [](const EngineSettings& s) {
             // The second number is the lowest that a signed 64-bit integer can hold, and it has
             // to arrive exactly.
             EXPECT_EQ(s.glossary_term_group_ids, (std::vector<std::int64_t>{3, INT64_MIN}));
         },
         {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the load, so that only this case's lines are compared.
        const std::size_t first_event = events().size();
        write_file(file(), c.text);
        const Result<EngineSettings> loaded = EngineSettings::load(dir_.path());
        // ASSERT, because the lines below read the record. A failure here ends the whole test, so
        // later cases do not run.
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
        c.check(*loaded);
        EXPECT_EQ(loaded->settings_path, file());
        EXPECT_EQ(settings_errors(first_event), c.logged);
        if (c.rewritten) {
            // The new file is the full text of the loaded record, so legacy keys disappear and
            // missing keys are filled in.
            EXPECT_EQ(read_file(file()), *settings_file_text(*loaded));
        } else {
            EXPECT_EQ(read_file(file()), c.text);
        }
    }
}

TEST_F(SettingsLoadTest, FailsForTextThatHoldsNoSettings) {
    // The glossary ids are strict where other lists are not: one bad element fails the load, while
    // in recent_output_dir it only empties the list. A repeated key is fatal only in company:
    // alone its last value wins, as shown above, but with 1e400 elsewhere in the text the load
    // fails.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"empty file", ""},
        {"not JSON", "proofreading = true"},
        {"null", "null"},
        {"number", "5"},
        {"string", "\"{}\""},
        {"glossary ids null", R"({"glossary_term_group_ids": null})"},
        {"glossary id a string", R"({"glossary_term_group_ids": [1, "2"]})"},
        {"glossary id out of range", R"({"glossary_term_group_ids": [1e400]})"},
        {"duplicate key in the direct read",
         R"({"dev_mode": true, "x": 1e400, "dev_mode": false})"},
        {"broken syntax after an unknown value", R"({"x": 1e400, "dev_mode": tru})"},
        {"surplus elements", twenty_six_nulls()},
        {"not UTF-8", "{\"transcription_lang\": \"\xFF\"}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        write_file(file(), text);
        EXPECT_FALSE(EngineSettings::load(dir_.path()).has_value());
        // A failed load must not replace the text with defaults.
        EXPECT_EQ(read_file(file()), text);
    }
    // The table asks only for a failure; this also checks that the message says what was expected.
    write_file(file(), "null");
    const Result<EngineSettings> loaded = EngineSettings::load(dir_.path());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().debug_string().find("expected struct EngineSettings"),
              std::string::npos);
}

TEST_F(SettingsLoadTest, WithoutAFileGivesTheDefaultRecordAndWritesNothing) {
    const Result<EngineSettings> loaded = EngineSettings::load(dir_.path());
    ASSERT_TRUE(loaded.has_value());
    // These two values tell the default record from that of an empty object.
    EXPECT_TRUE(loaded->proofreading);
    EXPECT_EQ(loaded->transcription_lang, "auto");
    // The path is set even without a file, so a later write knows where to go.
    EXPECT_EQ(loaded->settings_path, file());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(events().empty());
}

TEST_F(SettingsLoadTest, ARewriteThatCannotBeWrittenFailsTheLoadAndKeepsTheFile) {
    // The legacy key is what makes load write. The text has 24 bytes, so the limit is 34, far too
    // little for a full record.
    const std::string text = R"({"is_vad_enabled": true})";
    write_file(file(), text);
    // The rewrite is larger than the file may grow.
    const int status = testing::run_with_file_size_limit(
        text.size() + 10, [&] { return !EngineSettings::load(dir_.path()).has_value(); });
    // Zero means that load reported the failed write as its own failure instead of returning the
    // record it had read.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(file()), text);
}

}  // namespace
}  // namespace razuvod::app
