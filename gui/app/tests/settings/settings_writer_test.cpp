#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "engine/init.hpp"
#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "file/replacement_file.hpp"
#include "host/headless_host.hpp"
#include "json/tree.hpp"
#include "settings/managed_settings.hpp"
#include "settings/settings_writer.hpp"
#include "settings_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A disk that holds every write until the test lets it go (each hold bounded, so a writer that
// waits on the caller's thread ends the test instead of hanging it), then writes the real file,
// or fails when told to. It keeps the texts in the order they reached it.
class HeldDisk {
  public:
    static constexpr std::chrono::seconds HOLD_BOUND{10};

    SettingsWriter::WriteFile write_file() {
        return [this](const fs::path& path, const std::string& text) -> Result<void> {
            std::unique_lock lock(mutex_);
            texts_.push_back(text);
            changed_.notify_all();
            changed_.wait_for(lock, HOLD_BOUND, [&] { return open_; });
            if (failing_)
                return fail(Error::other("the disk is full"));
            return replace_file_contents(path, text);
        };
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    void fail_writes() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }

    // Waits (bounded) until `count` writes have reached the disk.
    std::vector<std::string> wait_for_texts(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, HOLD_BOUND, [&] { return texts_.size() >= count; });
        return texts_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    bool open_ = false;
    bool failing_ = false;
};

// A host whose settings go to `disk` through a writer of their own.
class SettingsWriterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { engine::init(); }

    SettingsWriterTest() {
        EngineSettings settings;
        settings.settings_path = file();
        settings.writer = writer_;
        host_.state().manage(std::make_shared<ManagedSettings>(std::move(settings)));
    }

    fs::path file() const { return dir_.path() / "settings.json"; }

    // Calls `command` with `payload` from the test's thread, which stands for the window's.
    void call(std::string_view command, const json::Tree& payload) {
        host_.invoke(std::string(command), Payload::from_json(payload), recorder_.resolver());
    }

    test_support::TempDir dir_;
    HeldDisk disk_;
    std::shared_ptr<SettingsWriter> writer_ = std::make_shared<SettingsWriter>(disk_.write_file());
    HeadlessHost host_{commands::command_table()};
    testing::CallRecorder recorder_;
};

// While the disk holds the first write, the window's thread goes on: the setter returns
// unanswered, a getter answers the new value at once, and more changes queue up behind the
// held write. The queued texts fold into one: the file gets the first text and then the last,
// every caller is answered once it is on the disk, and the last change wins.
TEST_F(SettingsWriterTest, TheWindowsThreadNeverWaitsForTheDiskAndTheLastChangeWins) {
    call("settings_set_audio_encoder", {{"encoder", "ogg"}});
    disk_.wait_for_texts(1);
    EXPECT_TRUE(recorder_.answers().empty()) << "the setter waited for the disk";
    const Answer encoder = testing::call(host_, "settings_get_audio_encoder");
    EXPECT_EQ(encoder.json, R"("ogg")");
    for (const char* next : {"wav", "m4a", "wav"})
        call("settings_set_audio_encoder", {{"encoder", next}});
    call("settings_set_summarize_transcript", {{"enabled", true}});
    EXPECT_TRUE(recorder_.answers().empty());

    disk_.open();
    const std::vector<Answer> answers = recorder_.wait_for(5);
    ASSERT_EQ(answers.size(), 5U);
    for (const Answer& answer : answers)
        EXPECT_EQ(answer, (Answer{true, "null"}));
    const std::vector<std::string> texts = disk_.wait_for_texts(2);
    ASSERT_EQ(texts.size(), 2U);
    EXPECT_EQ(json::Tree::parse(texts[0])["audio_encoder"], "ogg");
    const json::Tree on_disk = json::Tree::parse(read_file(file()));
    EXPECT_EQ(on_disk["audio_encoder"], "wav");
    EXPECT_EQ(on_disk["summarize_transcript"], true);
    EXPECT_EQ(read_file(file()), texts[1]);
}

// A write that fails answers every change it carried with the failure, and the changes stay
// in memory, as when the writing was done in place.
TEST_F(SettingsWriterTest, AFailedWriteAnswersEachChangeItCarried) {
    disk_.fail_writes();
    call("settings_set_proofreading", {{"enabled", false}});
    disk_.wait_for_texts(1);
    call("settings_set_chat_llm_model", {{"model", "TranscribeLightWeight"}});
    disk_.open();
    const std::vector<Answer> answers = recorder_.wait_for(2);
    ASSERT_EQ(answers.size(), 2U);
    for (const Answer& answer : answers) {
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(json::Tree::parse(answer.json)["message"], "the disk is full");
    }
    EXPECT_EQ(testing::call(host_, "settings_is_proofreading").json, "false");
    EXPECT_EQ(testing::call(host_, "settings_get_chat_llm_model").json,
              R"("TranscribeLightWeight")");
    EXPECT_FALSE(fs::exists(file()));
}

// At quit nothing handed over is lost: the writer's end, like a flush, puts the last text on the
// disk before it returns. A change handed over once the writer was told to end (by a command
// still running at quit) is written after what its thread held, on the caller's thread.
TEST(SettingsWriterEnd, WhatWasHandedOverIsOnTheDiskBeforeTheEnd) {
    for (const std::string_view how : {"flush", "end of the writer", "change after the end"}) {
        SCOPED_TRACE(how);
        test_support::TempDir dir;
        HeldDisk disk;
        const bool late_change = how == "change after the end";
        if (!late_change)
            disk.open();
        std::vector<bool> heard;
        {
            SettingsWriter writer(disk.write_file());
            for (const char* text : {"first", "second", "last"}) {
                writer.write(
                    dir.path() / "settings.json", text,
                    [&heard](const Result<void>& result) { heard.push_back(result.has_value()); });
                // The disk holds the first text while the others fold into the last.
                if (late_change && text == std::string_view("first")) {
                    ASSERT_EQ(disk.wait_for_texts(1), std::vector<std::string>{"first"});
                }
            }
            if (how == "flush") {
                writer.flush();
                EXPECT_EQ(read_file(dir.path() / "settings.json"), "last");
            }
            if (late_change) {
                writer.end();
                disk.open();
                EXPECT_TRUE(writer.write_and_wait(dir.path() / "settings.json", "after the end"));
                EXPECT_EQ(disk.wait_for_texts(3),
                          (std::vector<std::string>{"first", "last", "after the end"}));
                EXPECT_EQ(read_file(dir.path() / "settings.json"), "after the end");
            }
        }
        EXPECT_EQ(read_file(dir.path() / "settings.json"), late_change ? "after the end" : "last");
        EXPECT_EQ(heard, (std::vector<bool>{true, true, true}));
    }
}

}  // namespace
}  // namespace razuvod::app
