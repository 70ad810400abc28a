// The session-folder, recording-path and export commands over temporary session folders, and
// the path helpers they stand on.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "instance_fixture.hpp"
#include "log/logger.hpp"
#include "log/testing/recording_sink.hpp"
#include "transcript/history/system_folder_opener.hpp"
#include "transcript/paths/recording_paths.hpp"
#include "transcript/paths/save_directory.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::app::transcript {
namespace {

using test_support::ok;

// Missing parent folders are made first, so a test can name a nested path in one call. The
// temporary stream closes at the end of its statement, so the text is written out before the
// function returns.
void write_file(const fs::path& path, const std::string& text = "data") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Reads through the stream's buffer, which keeps line breaks and spaces as they are. A file that
// cannot be opened gives an empty string, so a search for expected words in it then fails the
// check.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The device is not marked as default, which is why the listing test below expects `isDefault` to
// be false.
engine::AudioDeviceInfo device(std::string name, engine::AudioDeviceType type) {
    return {.name = std::move(name), .is_default = false, .device_type = type};
}

// The application error at the root of a failure.
const Error* root_error(const ErrorStack& error) {
    // The result is a pointer that may be null, so a caller asserts on it before it reads the
    // payload.
    return downcast<Error>(error.error());
}

// The lookup turns the device name into a file name and then tries the extensions in a fixed
// order. The files below exist in pairs to show that order: wav is preferred to m4a, and ogg to
// m4a.
TEST(RecordingPaths, ARecordingIsFoundUnderItsSafeNameWavFirst) {
    test_support::TempDir dir{"razuvod-recording-paths"};
    const fs::path folder = dir.path();
    write_file(folder / "Mic USB2.m4a");
    write_file(folder / "Mic USB2.wav");
    write_file(folder / "Line.ogg");
    write_file(folder / "Line.m4a");
    write_file(folder / ".m4a");
    fs::create_directories(folder / "Folder.wav");
    write_file(folder / "Folder.ogg");
    struct Case {
        std::string device;
        std::optional<fs::path> found;
    };
    // "Mic: USB/2" loses its colon and slash and becomes "Mic USB2", whose wav wins over its m4a.
    // The name ".." loses both dots, so the stem is empty and the file found is ".m4a" inside the
    // folder; the name does not lead to the parent folder.
    const std::vector<Case> cases = {
        {"Mic: USB/2", folder / "Mic USB2.wav"},
        {"Line", folder / "Line.ogg"},
        {"..", folder / ".m4a"},
        // A folder with a recording's name is no recording.
        {"Folder", folder / "Folder.ogg"},
        {"Nobody", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_audio_recording(folder, c.device), c.found) << c.device;
    }
    // A folder that does not exist, or a path that is a file, gives no recording instead of an
    // exception.
    EXPECT_EQ(find_audio_recording(folder / "missing", "Line"), std::nullopt);
    EXPECT_EQ(find_audio_recording(folder / "Line.ogg", "Line"), std::nullopt);
}

// The check has three outcomes: the resolved path when the file lies inside the folder, nullopt
// when it resolves outside, and an error when one of the two paths cannot be resolved. Callers
// have to tell the last two apart.
TEST(RecordingPaths, ARecordingMustResolveInsideItsFolderComponentByComponent) {
    test_support::TempDir dir{"razuvod-recording-paths"};
    const fs::path root = dir.path();
    write_file(root / "b" / "x.wav");
    // The path of "bc" begins with the same characters as that of "b". A comparison of plain
    // strings would take bc/x.wav for a file inside b, so the paths must be compared by whole
    // components.
    write_file(root / "bc" / "x.wav");
    write_file(root / "outside.wav");
    // This link lies in the folder but its target does not, so it is the target that decides.
    fs::create_symlink(root / "outside.wav", root / "b" / "link.wav");
    fs::create_symlink(root / "b", root / "alias");

    EXPECT_EQ(ok(canonicalize_recording_path(root / "b", root / "b" / "x.wav")),
              fs::canonical(root / "b" / "x.wav"));
    // The folder is given through a link and the file through its real path. They match because
    // both sides are resolved before they are compared.
    EXPECT_EQ(ok(canonicalize_recording_path(root / "alias", root / "b" / "." / "x.wav")),
              fs::canonical(root / "b" / "x.wav"));
    EXPECT_EQ(ok(canonicalize_recording_path(root / "b", root / "bc" / "x.wav")), std::nullopt);
    EXPECT_EQ(ok(canonicalize_recording_path(root / "b", root / "b" / "link.wav")), std::nullopt);
    // As written, this path begins with the folder's own components. It leaves the folder once
    // ".." is resolved, so comparing before resolving would let it through.
    EXPECT_EQ(ok(canonicalize_recording_path(root / "b", root / "b" / ".." / "outside.wav")),
              std::nullopt);
    // A missing folder and a missing file are both errors here, not nullopt.
    EXPECT_FALSE(canonicalize_recording_path(root / "gone", root / "b" / "x.wav"));
    EXPECT_FALSE(canonicalize_recording_path(root / "b", root / "b" / "gone.wav"));
}

// A source that was picked earlier may have been deleted or replaced since, so the path is checked
// again and the failure names its reason. A link to a regular file is accepted and answered with
// its target.
TEST(RecordingPaths, AFileSourceMustStillBeARegularFile) {
    test_support::TempDir dir{"razuvod-recording-paths"};
    write_file(dir.path() / "talk.mp3");
    fs::create_directories(dir.path() / "now a folder.mp3");
    fs::create_symlink(dir.path() / "talk.mp3", dir.path() / "link.mp3");
    EXPECT_EQ(ok(canonicalize_file_audio_source(dir.path() / "link.mp3")),
              fs::canonical(dir.path() / "talk.mp3"));
    struct Case {
        fs::path source;
        AudioPlaybackSourceError reason;
    };
    // Only a path with nothing at it counts as not found. A folder is there but is no regular
    // file, and a path below talk.mp3 fails because its parent is not a folder; both give
    // OpenFailed.
    for (const Case& c :
         {Case{dir.path() / "deleted.mp3", AudioPlaybackSourceError::SourceNotFound},
          Case{dir.path() / "now a folder.mp3", AudioPlaybackSourceError::OpenFailed},
          Case{dir.path() / "talk.mp3" / "below", AudioPlaybackSourceError::OpenFailed}}) {
        Result<fs::path> source = canonicalize_file_audio_source(c.source);
        // These checks are ASSERTs because the lines after them read the error and the pointers,
        // which must not happen when a check has failed.
        ASSERT_FALSE(source) << c.source;
        const Error* error = root_error(source.error());
        ASSERT_NE(error, nullptr);
        const auto* reason = std::get_if<AudioPlaybackSourceError>(&error->payload());
        ASSERT_NE(reason, nullptr) << c.source;
        EXPECT_EQ(*reason, c.reason) << c.source;
    }
}

// The desktop's opener, asked for a folder no application is registered for, fails with
// OpenFailed and keeps the opener's message. Run in a child, whose environment names no
// application folders before GIO first looks.
TEST(SaveDirectory, TheDesktopOpenerWithoutAHandlerFailsWithItsMessage) {
    test_support::TempDir dir{"razuvod-opener"};
    // The pipe is made before the fork so that both processes hold its ends. The child sends its
    // outcome through it as text, and the parent does the checking.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        // The "empty" folder is never created, so the lookup finds no registered applications
        // there. The variables are set in the child alone, and the test process keeps its own
        // environment.
        for (const char* variable :
             {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
            setenv(variable, (dir.path() / "empty").c_str(), 1);
        }
        // With these set, GIO may hand the request to the desktop portal instead of looking for a
        // handler itself, and the expected message would not come.
        unsetenv("GTK_USE_PORTAL");
        unsetenv("GIO_USE_PORTALS");
        const Result<void> opened = open_save_directory(dir.path(), open_folder_with_system);
        const std::string text = opened ? "opened" : opened.error().debug_string();
        (void)!write(channel[1], text.data(), text.size());
        // Ends the child at once, without unwinding. A return would destroy the child's copy of
        // `dir` and let the child run on into the remaining tests as a second test process.
        _exit(0);
    }
    // The parent must close its own write end. While it is open, the read loop below never sees
    // the end of the data and would wait forever.
    close(channel[1]);
    std::string text;
    char buffer[512];
    // A read may return part of the text, so pieces are appended until a read gives 0, once the
    // child has exited.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so the child cannot be stuck on a full pipe while
    // the parent waits for it. It also keeps the child from staying behind as a zombie.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_NE(text.find("SaveDirectory { error: OpenFailed }"), std::string::npos) << text;
    EXPECT_NE(text.find("No application is registered"), std::string::npos) << text;
}

// Fixture for the commands that work on a session's files. A session can get its folder from the
// live instance, from the history's record, from both or from neither, and the helpers build each
// of these. Log events are recorded as well, because a recording outside its folder shows itself
// to the test through a warning and a null answer.
class FileCommands : public InstanceCommandsFixture {
  protected:
    FileCommands() {
        log::set_filter(log::Filter(log::LevelFilter::Trace));
        log::set_sinks({logged});
    }
    // The sinks are set outside this object, so they are cleared here; otherwise later tests would
    // go on logging into this fixture's sink.
    ~FileCommands() override { log::set_sinks({}); }

    // A session held active by the history with `output_dir` as its recorded folder.
    std::string history_session(std::optional<fs::path> output_dir) {
        auto manager = history->write();
        const std::string id = ok(manager->start_session("meeting"));
        // The field is assigned directly, without a look at the disk. With nullopt the session
        // exists but has no recorded folder.
        manager->get_session_mut(id)->session_output_dir = std::move(output_dir);
        return id;
    }
    // An instance of the history's session with the devices, and the live folder if given.
    nlohmann::json session(std::optional<std::string> history_id, std::optional<fs::path> live,
                           const std::vector<engine::AudioDeviceInfo>& devices,
                           const std::string& name = "session") {
        engine::TranscriptInstance instance = new_instance(name);
        instance.set_history_session_id(std::move(history_id));
        instance.set_user_data_save_directory(std::move(live));
        // The place in `devices` becomes the `deviceId` that the commands take, so the first
        // device is 0.
        for (const engine::AudioDeviceInfo& each : devices) {
            ok(instance.add_audio_device_info(each));
        }
        return start(std::move(instance));
    }
    // Expects the command to succeed. A null answer means that the device has no usable recording,
    // which is not an error.
    nlohmann::json recording(const nlohmann::json& key, std::uint64_t device) {
        return answer("transcript_instance_get_audio_recording_path",
                      {{"key", key}, {"deviceId", device}});
    }
    nlohmann::json recording_error(const nlohmann::json& key, std::uint64_t device) {
        return rejection("transcript_instance_get_audio_recording_path",
                         {{"key", key}, {"deviceId", device}});
    }
    // Both the level and the whole message must match, so a changed wording in the command fails
    // the test.
    bool warned(const std::string& message) const {
        for (const log::testing::RecordedEvent& event : logged->events()) {
            if (event.level == log::Level::Warn && event.message == message) {
                return true;
            }
        }
        return false;
    }

    // Initialized here so that it exists before the constructor's body hands it to the log. The
    // fixture keeps its own share to read the events back.
    std::shared_ptr<log::testing::RecordingSink> logged =
        std::make_shared<log::testing::RecordingSink>();
};

TEST_F(FileCommands, TheLiveFolderWinsOverTheHistorysAndMissingFoldersFail) {
    const fs::path live = dir.path() / "live";
    const fs::path recorded = dir.path() / "recorded";
    fs::create_directories(live);
    fs::create_directories(recorded);
    const nlohmann::json key = session(history_session(recorded), live, {});
    EXPECT_TRUE(answer("transcript_instance_open_save_directory", {{"key", key}}).is_null());
    EXPECT_EQ(opened_folders(), std::vector<fs::path>{live});

    // The recorded folder still exists at this point. The command must fail all the same and not
    // open the history's folder in place of the live one that has gone.
    fs::remove_all(live);
    const nlohmann::json moved =
        rejection("transcript_instance_open_save_directory", {{"key", key}});
    EXPECT_EQ(
        moved,
        nlohmann::json::parse(
            R"({"type":"SaveDirectory","details":{"error":"NotFound"},)"
            R"("message":"保存先フォルダーが見つかりません。移動または削除されていないか確認してください"})"))
        << moved.dump();
    // Still the one call from before: the opener was not asked to open the missing folder.
    EXPECT_EQ(opened_folders().size(), 1u);
}

// The page says that the folder cannot be opened; the message says why, in the opener's words.
TEST_F(FileCommands, AFolderTheOpenerRefusesCarriesTheOpenersCause) {
    const fs::path live = dir.path() / "live";
    fs::create_directories(live);
    // The folder exists, so the failure can only come from the opener and is OpenFailed, not
    // NotFound.
    const nlohmann::json key = session(std::nullopt, live, {});
    refuse_opening("No application is registered as handling this file");
    EXPECT_EQ(rejection("transcript_instance_open_save_directory", {{"key", key}}),
              nlohmann::json::parse(
                  R"({"type":"SaveDirectory","details":{"error":"OpenFailed"},)"
                  R"("message":"No application is registered as handling this file"})"));
}

TEST_F(FileCommands, ARestoredSessionUsesTheHistorysFolderOrHasNone) {
    const fs::path recorded = dir.path() / "recorded";
    write_file(recorded / "Mic.wav");
    const std::vector<engine::AudioDeviceInfo> mic = {
        device("Mic", engine::AudioDeviceType::Microphone)};
    const std::string id = history_session(recorded);
    const nlohmann::json known = session(id, std::nullopt, mic, "known");
    EXPECT_TRUE(answer("transcript_instance_open_save_directory", {{"key", known}}).is_null());
    EXPECT_EQ(opened_folders(), std::vector<fs::path>{recorded});
    // The recording lookup falls back to the history's folder just as opening does.
    EXPECT_EQ(recording(known, 0), fs::canonical(recorded / "Mic.wav").string());

    // The history records no folder for the session, or the instance knows no session.
    history->write()->get_session_mut(id)->session_output_dir.reset();
    const nlohmann::json unknown = session(std::nullopt, std::nullopt, mic, "unknown");
    // Both ways of having no folder give the same PathMissing error when the folder is opened.
    // Asking for a recording gives null instead, so the page can simply show none.
    for (const nlohmann::json& key : {known, unknown}) {
        const nlohmann::json missing =
            rejection("transcript_instance_open_save_directory", {{"key", key}});
        EXPECT_EQ(missing["details"], nlohmann::json::parse(R"({"error":"PathMissing"})"));
        EXPECT_EQ(missing["message"], "この履歴には保存先フォルダーの場所が記録されていません");
        EXPECT_TRUE(recording(key, 0).is_null());
    }
}

TEST_F(FileCommands, RecordingsAreFoundInsideTheFolderAndAllowedOneByOne) {
    const fs::path live = dir.path() / "live";
    write_file(live / "Mic USB2.wav");
    write_file(live / "Mic USB2.m4a");
    write_file(dir.path() / "elsewhere.wav");
    // The name matches the device "System", so the lookup finds the link, but it resolves to a
    // file outside the live folder.
    fs::create_symlink(dir.path() / "elsewhere.wav", live / "System.wav");
    const nlohmann::json key = session(std::nullopt, live,
                                       {device("Mic: USB/2", engine::AudioDeviceType::Microphone),
                                        device("System", engine::AudioDeviceType::Speaker),
                                        device("Quiet", engine::AudioDeviceType::Microphone)});

    const fs::path wav = fs::canonical(live / "Mic USB2.wav");
    EXPECT_EQ(recording(key, 0), wav.string());
    // The scope gets the one resolved file, not its folder and not the m4a beside it.
    EXPECT_EQ(scope->allowed(), std::vector<fs::path>{wav});
    EXPECT_TRUE(recording(key, 1).is_null());
    EXPECT_TRUE(warned("Audio recording resolved outside its output directory"));
    EXPECT_TRUE(recording(key, 2).is_null());
    // Neither the link that led outside nor the device without a file added anything to the scope.
    EXPECT_EQ(scope->allowed().size(), 1u);

    // Three devices have the ids 0 to 2, so 3 is the first id out of range.
    const nlohmann::json beyond = recording_error(key, 3);
    EXPECT_EQ(beyond["type"], "OutOfRange");
    EXPECT_EQ(beyond["message"], "Out of range: 3 len: 3");

    // When the scope refuses the file, the command must fail instead of answering with a path that
    // the page may not read.
    scope->refuse();
    EXPECT_EQ(recording_error(key, 0)["type"], "Other");
}

// A file input is played from its own source path, not from a session folder, and here the
// problems are errors with a reason instead of null.
TEST_F(FileCommands, AFileInputsSourceIsAllowedOnlyWhileItIsDecodableAudio) {
    const fs::path source = dir.path() / "input" / "talk.mp3";
    write_file(source);
    // Holds the same text as talk.mp3, so it is the name and not the content that makes this file
    // unacceptable.
    write_file(dir.path() / "input" / "notes.txt");
    fs::create_directories(dir.path() / "input" / "folder.wav");
    engine::TranscriptInstance instance = new_instance("session");
    const std::vector<fs::path> sources = {source, dir.path() / "input" / "deleted.wav",
                                           dir.path() / "input" / "folder.wav",
                                           dir.path() / "input" / "notes.txt"};
    for (std::uint64_t i = 0; i < sources.size(); ++i) {
        ok(instance.add_audio_device_info(device("file", engine::AudioDeviceType::File)));
        // Setting a path succeeds even for the deleted file and the folder. The source is checked
        // when the command asks for it.
        ok(instance.set_audio_device_source_path(i, sources[i]));
    }
    // This is device 4, which never gets a source path and so must report SourcePathMissing.
    ok(instance.add_audio_device_info(device("old file", engine::AudioDeviceType::File)));
    const nlohmann::json key = start(std::move(instance));

    EXPECT_EQ(recording(key, 0), fs::canonical(source).string());
    struct Case {
        std::uint64_t device;
        std::string reason;
    };
    for (const Case& c : {Case{1, "SourceNotFound"}, Case{2, "OpenFailed"}, Case{3, "OpenFailed"},
                          Case{4, "SourcePathMissing"}}) {
        const nlohmann::json error = recording_error(key, c.device);
        EXPECT_EQ(error["type"], "AudioPlaybackSource") << c.device;
        EXPECT_EQ(error["details"]["error"], c.reason) << c.device;
    }
    // After four failures the scope still holds just the good source.
    EXPECT_EQ(scope->allowed(), std::vector<fs::path>{fs::canonical(source)});

    scope->refuse();
    EXPECT_EQ(recording_error(key, 0)["details"]["error"], "OpenFailed");
}

// Id 0 gets no special treatment: with no devices it is out of range like any other, and the list
// is an empty array, not null.
TEST_F(FileCommands, ASessionWithoutDevicesHasNoDeviceZero) {
    const nlohmann::json key = session(std::nullopt, std::nullopt, {});
    EXPECT_EQ(answer("transcript_instance_get_audio_devices", {{"key", key}}),
              nlohmann::json::array());
    EXPECT_EQ(recording_error(key, 0)["message"], "Out of range: 0 len: 0");
}

TEST_F(FileCommands, DevicesAreListedInTheOrderTheyWereAdded) {
    const nlohmann::json key = session(std::nullopt, std::nullopt,
                                       {device("Mic", engine::AudioDeviceType::Microphone),
                                        device("talk.wav", engine::AudioDeviceType::File)});
    EXPECT_EQ(
        answer("transcript_instance_get_audio_devices", {{"key", key}}),
        nlohmann::json::parse(R"([{"name":"Mic","isDefault":false,"deviceType":"Microphone"},)"
                              R"({"name":"talk.wav","isDefault":false,"deviceType":"File"}])"));
}

TEST_F(FileCommands, ExportingTwiceToOnePathReplacesTheFile) {
    engine::TranscriptInstance instance = new_instance("session");
    engine::TranscriptDataV1 said{.device_id = 1,
                                  .transcript = {engine::SegmentV1{.text = "first words",
                                                                   .start = 0.0,
                                                                   .end = 0.5,
                                                                   .global_start = 0.0,
                                                                   .global_end = 0.5}}};
    ok(instance.insert(said));
    ok(instance.save_final_transcript_summary("the summary", 1));
    const nlohmann::json key = start(std::move(instance));
    const fs::path target = dir.path() / "out" / "transcript.txt";
    fs::create_directories(target.parent_path());
    // With names and times switched off, the export holds little besides the spoken text.
    const nlohmann::json text = {
        {"format", "Text"},
        {"config", {{"speakerName", false}, {"startTime", false}, {"endTime", false}}}};

    EXPECT_TRUE(answer("transcript_instance_export_transcript_to_file",
                       {{"key", key}, {"path", target.string()}, {"config", text}})
                    .is_null());
    EXPECT_NE(read_file(target).find("first words"), std::string::npos);
    // The same segment is reused with new words and moved to 1.0 to 1.5 seconds, after the first
    // one at 0.0 to 0.5.
    said.transcript[0].text = "later words";
    said.transcript[0].global_start = 1.0;
    said.transcript[0].global_end = 1.5;
    // The instance was moved into `start`, so new data has to go through the sender found by its
    // key.
    ok(engine::insert(find_sender(key), said));
    EXPECT_TRUE(answer("transcript_instance_export_transcript_to_file",
                       {{"key", key}, {"path", target.string()}, {"config", text}})
                    .is_null());
    const std::string replaced = read_file(target);
    EXPECT_NE(replaced.find("later words"), std::string::npos) << replaced;

    // Summaries go the same way; a folder in the file's place fails with the exporter's error.
    const nlohmann::json summaries = {
        {"format", "Markdown"}, {"sectionSummaries", false}, {"finalSummary", true}};
    EXPECT_TRUE(answer("transcript_instance_export_summaries_to_file",
                       {{"key", key}, {"path", target.string()}, {"config", summaries}})
                    .is_null());
    EXPECT_NE(read_file(target).find("the summary"), std::string::npos);
    // The path is the existing folder "out". The export must be rejected, and the folder must
    // still be there afterwards.
    rejection("transcript_instance_export_summaries_to_file",
              {{"key", key}, {"path", target.parent_path().string()}, {"config", summaries}});
    EXPECT_TRUE(fs::is_directory(target.parent_path()));
}

}  // namespace
}  // namespace razuvod::app::transcript
