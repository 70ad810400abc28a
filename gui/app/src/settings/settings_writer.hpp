#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::app {

// Writes "settings.json" on a thread of its own, so that whoever changes the settings (the
// window's main thread among them) never waits for the disk. Texts are written in the order
// they are handed over. A text handed over while an earlier one still waits replaces it: each
// text is the whole record, so the newer holds every change of the older, and the last one
// wins. Whoever handed a text over hears the outcome of the write that put it, or a later
// text, on the disk. Once ended, the writer writes what it is handed on the caller's thread.
class SettingsWriter {
  public:
    using WriteFile = std::function<Result<void>(const std::filesystem::path&, const std::string&)>;
    using Written = std::move_only_function<void(const Result<void>&)>;

    // `write_file` puts one text on the disk; by default the whole-file replacement.
    explicit SettingsWriter(WriteFile write_file = {});
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;
    // Writes what was handed over, then ends its thread and waits for it.
    ~SettingsWriter();

    // The process's writer, for every settings record that names none; it lives as long as the
    // process, whose end ends it. A forked child, which has none of its parent's threads, gets
    // one of its own.
    static std::shared_ptr<SettingsWriter> shared();

    // Hands `text` over for `path`; `written` is called on the writer's thread once it is on the
    // disk or has failed.
    void write(std::filesystem::path path, std::string text, Written written);
    // Hands `text` over and waits for its outcome.
    Result<void> write_and_wait(std::filesystem::path path, std::string text);
    // Returns once everything handed over before the call is written.
    void flush();
    // Lets the thread end once it has written what was handed over, without waiting for it.
    void end();

  private:
    struct Pending {
        std::filesystem::path path;
        std::string text;
        std::vector<Written> waiting;
    };

    void run();

    WriteFile write_file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Pending> pending_;
    std::uint64_t handed_over_ = 0;  // texts handed over, the replaced ones included
    std::uint64_t done_ = 0;         // of those, how many are written or replaced
    bool ending_ = false;
    bool finished_ = false;  // the thread has written its last text and ended
    rt::JoinHandle<void> thread_;
};

// What the writes one change handed over without waiting came to: the first failure, or
// success once every one of them is written. Shared by the writer's thread, which reports each
// write, and whoever answers for the change.
class SettingsWriteOutcome : public std::enable_shared_from_this<SettingsWriteOutcome> {
  public:
    using Done = std::move_only_function<void(const Result<void>&)>;

    // Counts one more write to hear of; its report goes to the writer.
    SettingsWriter::Written expect();
    // Called once, with the outcome, when every expected write has been reported: at once when
    // they have been, or when none was expected. Call it after the last expect().
    void then(Done done);

  private:
    void arrive(const Result<void>& result);

    std::mutex mutex_;
    int expected_ = 0;
    int arrived_ = 0;
    Result<void> outcome_ = {};
    Done done_;
};

}  // namespace razuvod::app
