// Verifying an installed model against its digests, with the record of earlier checks, and
// removing a model.

#include "model/hash_check.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "hub_fixture.hpp"
#include "log/testing/log_capture.hpp"
#include "model/remove_model.hpp"
#include "models/model_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::model {
namespace {

namespace fs = std::filesystem;
using models::AIModelType;
using test_support::ok;
using testing::fixture_entry;

// The fixture's catalogue holds this one model, and check() and remove_model() are both called for
// it.
constexpr AIModelType CHECKED_MODEL = AIModelType::TranscribeLightWeight;

// Works out the expected digest with one OpenSSL call over the whole buffer, apart from the code
// under test, and returns it as 64 lower-case hex digits. A failed call is reported with EXPECT_EQ
// because ASSERT_EQ needs a function that returns void.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first, so a byte 0xBA is written as "ba".
        text += DIGITS[digest[i] >> 4];
        text += DIGITS[digest[i] & 0x0F];
    }
    return text;
}

// The installed files of the fixture model: two plain files and a folder of two members.
const std::vector<std::pair<std::string, std::string>> FILES = {
    {"w.bin", "weights of the model"},
    {"w_tokens.txt", "a\nb\nc\n"},
    {"w-encoder/model.mil", "program"},
    {"w-encoder/weights/weight.bin", "encoder weights"},
};

// One decoded event payload. The defaulted comparison lets a test match a whole sequence at once;
// the progress values used here (0, 0.25, 0.5, 0.75) are exact in binary, so comparing doubles
// with == holds.
struct CheckEvent {
    std::string status;
    std::optional<std::string> model;
    double progress;

    bool operator==(const CheckEvent&) const = default;
};

// Gives each test a temporary data directory, a catalogue of one model, an empty record of checks
// and an app whose events are recorded. A test installs files, damages or touches some, runs
// check(), then reads the events, the skip lines and the saved record of that run.
class HashCheckTest : public log::testing::LogCaptureTest {
  protected:
    // Assigns the whole list of models, so calling it again restores a catalogue that a test has
    // changed. The loop over the damage cases relies on this.
    void SetUp() override {
        LogCaptureTest::SetUp();
        events::events().mount(app);
        models::HfHubFile folder_entry = fixture_entry("w-encoder.zip", "w-encoder");
        folder_entry.unzip = true;
        folder_entry.unzip_source_path = "enc";
        // Replaces the single hash that fixture_entry() put in: an unzipped folder is checked
        // member by member, each named relative to the models directory.
        folder_entry.file_hashes = {{FILES[2].first, sha256_hex(FILES[2].second), std::nullopt},
                                    {FILES[3].first, sha256_hex(FILES[3].second), std::nullopt}};
        models::HfHubFile other_machine = fixture_entry("x.bin", "w_other.bin");
        // With both flags off, the entry belongs to neither architecture, so the tests behave the
        // same on whichever machine runs them.
        other_machine.for_x86_64 = false;
        other_machine.for_aarch64 = false;
        // Four files are left to check on this machine: two plain ones and the two members of the
        // folder. Progress steps and skip counts below follow from that four.
        catalogue.models = {
            {CHECKED_MODEL,
             {fixture_entry("w.gguf", FILES[0].first, std::nullopt, sha256_hex(FILES[0].second)),
              fixture_entry("t.txt", FILES[1].first, std::nullopt, sha256_hex(FILES[1].second)),
              folder_entry, other_machine}}};
    }

    void install() {
        for (const auto& [name, contents] : FILES) {
            write(name, contents);
        }
        write("w_other.bin", "the other machine's file");
    }

    // Creates missing parent folders and overwrites an existing file. The temporary stream closes
    // at the end of its statement, so the contents are on disk when the method returns.
    void write(const std::string& name, const std::string& contents) {
        const fs::path path = models::models_dir(dir.path()) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    }

    // Moves the file's modification time forward.
    void touch(const std::string& name, long seconds_later) {
        const fs::path path = models::models_dir(dir.path()) / name;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // utimensat takes the access time first and the modification time second; the access time
        // is passed back as it was.
        const timespec times[2] = {info.st_atim,
                                   {info.st_mtim.tv_sec + seconds_later, info.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // Notes how many events and log lines exist before the run, since both lists keep growing.
    // check_events() and skipped() start from these marks and so describe the latest check only.
    Result<bool> check(bool force) {
        sink_start = sink->emitted().size();
        log_start = events().size();
        return check_model_hash(folder, CHECKED_MODEL, force, checked, app);
    }

    // Decodes the events of the latest check() in order and expects each to carry the hash check's
    // event name. A null modelType becomes nullopt.
    std::vector<CheckEvent> check_events() const {
        std::vector<CheckEvent> found;
        const auto emitted = sink->emitted();
        for (std::size_t i = sink_start; i < emitted.size(); ++i) {
            EXPECT_EQ(emitted[i].name, "check-ai-model-hash-event");
            const auto payload = nlohmann::json::parse(emitted[i].payload_json);
            found.push_back({payload["status"],
                             payload["modelType"].is_null()
                                 ? std::nullopt
                                 : std::optional<std::string>(payload["modelType"]),
                             payload["progress"]});
        }
        return found;
    }

    // Counts the files that the latest check() passed over on the strength of the record, one log
    // line for each.
    std::size_t skipped() const {
        std::size_t count = 0;
        const auto logged = events();
        for (std::size_t i = log_start; i < logged.size(); ++i) {
            count += logged[i].message.starts_with("Skip hash check: ") ? 1 : 0;
        }
        return count;
    }

    // Loads the record from its file, so a test sees what was saved and not just what is held in
    // memory.
    ModelHashCheckedData record_on_disk() const {
        return ok(
            ModelHashCheckedData::load(dir.path() / std::string(MODEL_HASH_CHECKED_DATA_FILE)));
    }

    // The order of these members matters: folder is built from catalogue and dir, and app from
    // sink, so those must be declared first.
    test_support::TempDir dir;
    models::ModelCatalogue catalogue{"http://127.0.0.1:9", {}};
    ModelFolder folder{catalogue, dir.path()};
    ManagedModelHashCheckedData checked;
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    AppHandle app{std::make_shared<ManagedState>(), sink};
    std::size_t sink_start = 0;
    std::size_t log_start = 0;
};

// One of the four files is present, which does not make the model installed. The answer is then
// true, with no event sent.
TEST_F(HashCheckTest, ModelNotInstalledIsTrueWithoutAnEvent) {
    write(FILES[0].first, FILES[0].second);
    EXPECT_TRUE(ok(check(false)));
    EXPECT_TRUE(sink->emitted().empty());
}

TEST_F(HashCheckTest, ChecksAreRecordedAndSkippedUntilForcedOrTouched) {
    install();
    EXPECT_TRUE(ok(check(false)));
    const std::string name = "TranscribeLightWeight";
    // Progress is the number of finished files over four: 0/4, 1/4, 2/4, 3/4. No 1.0 is sent; a
    // Progressing event without a model and then Success close the run.
    EXPECT_EQ(check_events(), (std::vector<CheckEvent>{{"Progressing", std::nullopt, 0.0},
                                                       {"Progressing", name, 0.0},
                                                       {"Progressing", name, 0.25},
                                                       {"Progressing", name, 0.5},
                                                       {"Progressing", name, 0.75},
                                                       {"Progressing", std::nullopt, 0.0},
                                                       {"Success", std::nullopt, 0.0}}));
    EXPECT_EQ(skipped(), 0U);
    const ModelHashCheckedData recorded = record_on_disk();
    EXPECT_EQ(recorded, checked.record);
    ASSERT_EQ(recorded.checked_dates.size(), 4U);
    // The record is keyed by canonical path, so the expected key must have any symbolic links in
    // the temporary path resolved too.
    const fs::path first = fs::canonical(models::models_dir(dir.path()) / FILES[0].first);
    EXPECT_EQ(recorded.checked_dates.at(first.string()).hash, sha256_hex(FILES[0].second));

    // Nothing has changed since the first run, so all four files are skipped, and the run still
    // reports Success.
    EXPECT_TRUE(ok(check(false)));
    EXPECT_EQ(skipped(), 4U);
    EXPECT_EQ(check_events().back().status, "Success");

    EXPECT_TRUE(ok(check(true)));
    EXPECT_EQ(skipped(), 0U);

    // A new modification time alone makes a recorded file count as unchecked. Its contents still
    // match, so the result stays true and the other three are skipped.
    touch(FILES[1].first, 10);
    EXPECT_TRUE(ok(check(false)));
    EXPECT_EQ(skipped(), 3U);
}

TEST_F(HashCheckTest, CorruptedFileDeletesTheModelAndItsEntries) {
    install();
    EXPECT_TRUE(ok(check(false)));
    write(FILES[3].first, "changed weights");
    // The rewrite could fall within the same clock tick as the recorded time; moving the time by
    // ten seconds makes sure the file is hashed again.
    touch(FILES[3].first, 10);

    EXPECT_FALSE(ok(check(false)));

    EXPECT_EQ(check_events().back(), (CheckEvent{"Failed", std::nullopt, 0.0}));
    EXPECT_FALSE(models::is_available(catalogue, CHECKED_MODEL, dir.path()));
    // Every entry's path goes, the other machine's file too.
    EXPECT_FALSE(fs::exists(models::models_dir(dir.path()) / "w-encoder"));
    EXPECT_FALSE(fs::exists(models::models_dir(dir.path()) / "w.bin"));
    EXPECT_FALSE(fs::exists(models::models_dir(dir.path()) / "w_other.bin"));
    // The entries must leave both the record in memory and the one on disk, or a later install
    // could be matched against old checks.
    EXPECT_TRUE(checked.record.checked_dates.empty());
    EXPECT_TRUE(record_on_disk().checked_dates.empty());
}

// A check that cannot be completed is an error, unlike a digest that differs, which gives false
// and deletes the model. Here the files must stay.
TEST_F(HashCheckTest, MissingMemberOrDigestEndsWithErrorAndDeletesNothing) {
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"a member of the folder is missing",
         [&] { fs::remove(models::models_dir(dir.path()) / FILES[2].first); }},
        {"the catalogue has no digest for a file",
         [&] { catalogue.models[0].files[1].file_hashes[0].hash.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp() once; this call undoes the previous case's
        // change to the catalogue, and install() puts back a removed file.
        SetUp();
        install();
        c.damage();

        const auto result = check(false);

        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(check_events().back(), (CheckEvent{"Error", std::nullopt, 0.0}));
        EXPECT_TRUE(fs::exists(models::models_dir(dir.path()) / FILES[0].first));
        EXPECT_TRUE(fs::exists(models::models_dir(dir.path()) / FILES[3].first));
        // The closing log line is written even when the check ends in an error.
        const auto logged = events();
        EXPECT_EQ(logged.back().message, "Checked transcription model hash");
    }
}

// Removal leaves the entry of neither machine in place, whereas a failed check deletes that file
// as well. Removing a model that is not installed succeeds.
TEST_F(HashCheckTest, RemovalDeletesThisMachinesPathsOnly) {
    ok(remove_model(folder, CHECKED_MODEL));  // nothing installed: nothing to do
    install();

    ok(remove_model(folder, CHECKED_MODEL));

    EXPECT_FALSE(fs::exists(models::models_dir(dir.path()) / "w.bin"));
    EXPECT_FALSE(fs::exists(models::models_dir(dir.path()) / "w_tokens.txt"));
    EXPECT_FALSE(fs::exists(models::models_dir(dir.path()) / "w-encoder"));
    EXPECT_TRUE(fs::exists(models::models_dir(dir.path()) / "w_other.bin"));
}

}  // namespace
}  // namespace razuvod::app::model
