/*
 * Sends the feature commands by name through a headless host and checks both the JSON they answer
 * and the files they leave in a temporary folder. A test puts any files in place first, then calls
 * start(), which loads the records into the host's state, and only then sends commands. Setters
 * change the record in memory and write it to its file, so a test can compare a getter's answer
 * with the text on disk. A few checks go past the commands and call the loaders or the model
 * lookup directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "error/engine_error_hooks.hpp"
#include "error/error.hpp"
#include "error/error_hooks.hpp"
#include "features/develop_features.hpp"
#include "features/engine_features.hpp"
#include "features/feature_records.hpp"
#include "host/headless_host.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

using develop_features::DevelopFeatures;
using develop_features::ManagedDevelopFeatures;
using features::EngineFeatures;
using features::ManagedEngineFeatures;
using test_support::ok;
using test_support::TempDir;
using testing::call;

// Reads the bytes unchanged, so comparisons see the exact line breaks and indentation on disk. A
// file that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The answer of a command that succeeded. The JSON is compared as text, so key order and spacing
// count.
Answer resolved(std::string json) {
    return {true, std::move(json)};
}

// The feature commands over records loaded from a temporary data folder.
class FeatureCommands : public ::testing::Test {
  protected:
    // The engine's and the application's error hooks, as start-up registers them.
    static void SetUpTestSuite() {
        // Runs once, before the first test of the suite, so the hooks are in place before any
        // command can fail.
        engine::register_error_hooks();
        initialize_error();
    }

    // Sets develop_, which is null until then. The pointer refers into the host's state, so it
    // must not be used beyond host_.
    void start() {
        features::manage_feature_records(host_.state(), dir_.path());
        develop_ = host_.state().get<ManagedDevelopFeatures>();
    }

    Answer answer(std::string name, std::string_view payload = "{}") {
        return call(host_, std::move(name), payload);
    }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before start() reads it.
    void write(std::string_view name, std::string_view text) {
        std::ofstream(dir_.path() / name) << text;
    }

    std::string features_file() const { return file_text(dir_.path() / "features.json"); }
    std::string develop_file() const { return file_text(dir_.path() / "develop_features.json"); }

    // Declared before host_, so the folder is removed only after the host is destroyed.
    TempDir dir_;
    HeadlessHost host_{commands::command_table()};
    ManagedDevelopFeatures* develop_ = nullptr;
};

TEST_F(FeatureCommands, AFirstStartAnswersDefaultsAndCreatesNoFile) {
    start();
    EXPECT_EQ(answer("features_is_normalize_recordings_enabled"), resolved("false"));
    EXPECT_EQ(answer("dev_features_list_local_transcription_models"), resolved("[]"));
    EXPECT_EQ(answer("dev_features_get_use_local_transcription_model"), resolved("null"));
    EXPECT_EQ(answer("dev_features_is_local_transcription_model_enabled"), resolved("false"));
    EXPECT_EQ(answer("get_backend_capabilities"), resolved(R"({"rag":true})"));
    // Neither loading nor the getters write: the folder is still empty after all the calls above.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(FeatureCommands, SettersWriteTheWholeRecordPrettyPrinted) {
    // A null flag is accepted and answered as false. Setting it to false then writes an explicit
    // false, so unset and false differ on disk though the getter answers the same.
    write("features.json", R"({"normalize_recordings": null})");
    start();
    EXPECT_EQ(answer("features_is_normalize_recordings_enabled"), resolved("false"));
    EXPECT_EQ(answer("features_set_normalize_recordings_enabled", R"({"isEnabled": false})"),
              resolved("null"));
    EXPECT_EQ(features_file(), "{\n  \"normalize_recordings\": false\n}");
    answer("features_set_normalize_recordings_enabled", R"({"isEnabled": true})");
    EXPECT_EQ(answer("features_is_normalize_recordings_enabled"), resolved("true"));

    EXPECT_EQ(answer("dev_features_set_local_transcription_model_enabled", R"({"enabled": false})"),
              resolved("null"));
    // Setting one flag writes all three keys, the unset ones as null, indented by two spaces and
    // without a final line break.
    EXPECT_EQ(develop_file(),
              "{\n  \"local_transcription_models\": null,\n  \"use_local_transcription_model\": "
              "null,\n  \"is_local_transcription_model_enabled\": false\n}");
}

TEST_F(FeatureCommands, ModelsKeepTheirOrderAndRepeatedNames) {
    start();
    // Removing from a list that was never set still writes the file, but leaves the list null
    // instead of turning it into an empty one.
    answer("dev_features_remove_local_transcription_model", R"({"name": "a"})");
    EXPECT_EQ(nlohmann::json::parse(develop_file())["local_transcription_models"], nullptr);
    // Adding appends without looking for the name, so "a" is listed twice, around "b". Removing
    // "a" then takes both entries and leaves /2.
    for (const char* model : {R"({"name": "a", "path": "/1"})", R"({"name": "b", "path": "/2"})",
                              R"({"name": "a", "path": "/3"})"}) {
        answer("dev_features_add_local_transcription_model",
               std::string(R"({"model": )") + model + "}");
    }
    EXPECT_EQ(answer("dev_features_list_local_transcription_models"),
              resolved(R"([{"name":"a","path":"/1"},{"name":"b","path":"/2"},)"
                       R"({"name":"a","path":"/3"}])"));
    answer("dev_features_remove_local_transcription_model", R"({"name": "a"})");
    EXPECT_EQ(answer("dev_features_list_local_transcription_models"),
              resolved(R"([{"name":"b","path":"/2"}])"));
    // A list emptied by removal stays a list and is written as [], unlike the null of one never
    // set.
    answer("dev_features_remove_local_transcription_model", R"({"name": "b"})");
    EXPECT_EQ(nlohmann::json::parse(develop_file())["local_transcription_models"],
              nlohmann::json::array());
    EXPECT_NE(develop_file().find("\"local_transcription_models\": []"), std::string::npos);
}

TEST_F(FeatureCommands, UnusableFilesStartFromTheDefaultAndAreLeftAlone) {
    const std::string models =
        R"("local_transcription_models": [{"name": "m", "path": "/m"}], "use_local_transcription_model": "m")";
    // Among these are a selected model given twice ("m", then "n"), text after the closing brace
    // and a flag of the wrong type. One such fault discards the whole record, including the parts
    // that could be read.
    const std::vector<std::string> unusable = {
        "{" + models + "}",  // the required flag is missing
        "{" + models +
            R"(, "is_local_transcription_model_enabled": true, "use_local_transcription_model": "n"})",
        "{" + models + R"(, "is_local_transcription_model_enabled": true} x)",
        "{" + models + R"(, "is_local_transcription_model_enabled": "yes"})",
        "",
    };
    // Each text gets its own folder. Loading must answer the default and leave the file byte for
    // byte as it was.
    for (const std::string& text : unusable) {
        TempDir dir;
        std::ofstream(dir.path() / "develop_features.json") << text;
        EXPECT_EQ(develop_features::load_features(dir.path()), DevelopFeatures{}) << text;
        EXPECT_EQ(file_text(dir.path() / "develop_features.json"), text);
    }
    // The accepted counterpart: an unknown key and white space after the object do no harm.
    write("develop_features.json", "{" + models +
                                       R"(, "is_local_transcription_model_enabled": true,
                                          "extra": [1, 2]} )");
    start();
    EXPECT_EQ(answer("dev_features_get_use_local_transcription_model"), resolved(R"("m")"));
    EXPECT_EQ(answer("dev_features_is_local_transcription_model_enabled"), resolved("true"));
    EXPECT_EQ(features::load_features(dir_.path() / "missing"), EngineFeatures{});
}

TEST_F(FeatureCommands, AFailedWriteIsIoAndKeepsTheChangeInMemory) {
    // A folder in the file's place makes the write fail even for a user whom file permissions
    // would not stop.
    std::filesystem::create_directory(dir_.path() / "features.json");
    start();
    const Answer failed =
        answer("features_set_normalize_recordings_enabled", R"({"isEnabled": true})");
    ASSERT_FALSE(failed.resolved);
    EXPECT_EQ(nlohmann::json::parse(failed.json)["type"], "Io");
    // The change is not rolled back when the write fails, so memory holds true while nothing was
    // saved.
    EXPECT_EQ(answer("features_is_normalize_recordings_enabled"), resolved("true"));
}

TEST_F(FeatureCommands, RecordingStartFindsTheFirstModelOfTheSelectedName) {
    std::ofstream(dir_.path() / "model.bin") << "weights";
    start();
    // Looks the model up afresh at each call, so one lambda follows the changes made by the
    // commands in between.
    const auto selected = [&] {
        return ok(develop_features::find_selected_local_model(*develop_));
    };
    EXPECT_EQ(selected(), std::nullopt);
    // The selection is stored without checking that a model of that name is registered.
    answer("dev_features_set_use_local_transcription_model", R"({"name": "m"})");
    EXPECT_EQ(selected(), std::nullopt);  // no such model registered
    const std::string present = (dir_.path() / "model.bin").string();
    // Built as JSON instead of by joining strings, so that the path is escaped correctly.
    answer("dev_features_add_local_transcription_model",
           nlohmann::json{{"model", {{"name", "m"}, {"path", present}}}}.dump());
    answer("dev_features_add_local_transcription_model",
           R"({"model": {"name": "m", "path": "/elsewhere"}})");
    // Both entries are named "m"; the first added wins and /elsewhere is not tried.
    EXPECT_EQ(selected(), std::filesystem::path(present));

    answer("dev_features_remove_local_transcription_model", R"({"name": "m"})");
    // Removing the models leaves the selection as it was, so the lookup finds no entry and gives
    // nullopt instead of an error.
    EXPECT_EQ(answer("dev_features_get_use_local_transcription_model"), resolved(R"("m")"));
    EXPECT_EQ(selected(), std::nullopt);

    answer("dev_features_add_local_transcription_model",
           R"({"model": {"name": "m", "path": "/gone/model.bin"}})");
    // Here the name does match an entry, but its file does not exist. That is an error meant for
    // the user, not a nullopt.
    const auto gone = develop_features::find_selected_local_model(*develop_);
    ASSERT_FALSE(gone);
    const auto* error = downcast<Error>(gone.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), Error::Kind::DisplayToUser);
    EXPECT_EQ(std::get<std::string>(error->payload()),
              "Local transcription model not found: m, path: /gone/model.bin");

    // The entry with the absent file is still registered; without a selection it no longer
    // matters.
    answer("dev_features_clear_use_local_transcription_model");
    EXPECT_EQ(selected(), std::nullopt);
}

}  // namespace
}  // namespace razuvod::app
