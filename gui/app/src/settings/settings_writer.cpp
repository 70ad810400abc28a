/*
 * Runs one background thread that puts settings texts on the disk, with a single slot for the text
 * that waits. write() fills or replaces the slot under the mutex; run() empties it, writes with
 * the lock released and then calls the callbacks gathered in it. Callers and the thread meet on
 * one condition variable, through the two counters and the ending_ and finished_ flags.
 * SettingsWriteOutcome counts the reports of several such writes and passes on one combined
 * result.
 */
#include "settings/settings_writer.hpp"

#include <unistd.h>

#include <future>
#include <utility>

#include "file/replacement_file.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app {

// thread_ is the last member declared, so the mutex, the slot and the counters exist before run()
// can touch them; new members belong above it.
SettingsWriter::SettingsWriter(WriteFile write_file)
    : write_file_(write_file
                      ? std::move(write_file)
                      : [](const std::filesystem::path& path,
                           const std::string& text) { return replace_file_contents(path, text); }),
      thread_(rt::spawn("settings-writer", [this] { run(); })) {}

SettingsWriter::~SettingsWriter() {
    // Has to come before the join: run() returns only once ending_ is set.
    end();
    (void)thread_.join();
}

void SettingsWriter::end() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
}

std::shared_ptr<SettingsWriter> SettingsWriter::shared() {
    static std::mutex mutex;
    static std::shared_ptr<SettingsWriter> writer;
    static pid_t owner = 0;
    std::lock_guard lock(mutex);
    // A forked child inherits copies of these statics, and the differing process id shows that the
    // writer in them is the parent's.
    if (!writer || owner != ::getpid()) {
        // The parent's writer is left as it is: its thread is not in this process to be joined.
        // Neither is this process's writer destroyed: the end of the process ends its thread.
        if (writer)
            new std::shared_ptr<SettingsWriter>(std::move(writer));
        writer = std::make_shared<SettingsWriter>();
        // This reference is never released, so the static's destruction at exit does not bring the
        // count to zero and run the joining destructor.
        new std::shared_ptr<SettingsWriter>(writer);
        owner = ::getpid();
    }
    return writer;
}

void SettingsWriter::write(std::filesystem::path path, std::string text, Written written) {
    {
        std::unique_lock lock(mutex_);
        if (ending_) {
            // After the thread's last write, in order: the lock holds a later text back.
            changed_.wait(lock, [&] { return finished_; });
            const Result<void> result = write_file_(path, text);
            // The callback runs without the lock, so it may hand over another text itself.
            lock.unlock();
            written(result);
            return;
        }
        ++handed_over_;
        if (!pending_) {
            pending_.emplace();
        } else {
            // With A being written, B, C and D arrive: handed_over_ is 4 and done_ is 2, for B and
            // C. The writes of A and D then bring done_ to 4.
            ++done_;  // the waiting text is replaced by this one
        }
        pending_->path = std::move(path);
        pending_->text = std::move(text);
        // The callbacks of a replaced text stay in the list, so they hear the outcome of this one.
        pending_->waiting.push_back(std::move(written));
    }
    changed_.notify_all();
}

// The callback refers to the local promise, which lives until get() has the result. Calling this
// from a callback on the writer's thread would block the very thread that has to deliver it.
Result<void> SettingsWriter::write_and_wait(std::filesystem::path path, std::string text) {
    std::promise<Result<void>> outcome;
    std::future<Result<void>> arrived = outcome.get_future();
    write(std::move(path), std::move(text),
          [&outcome](const Result<void>& result) { outcome.set_value(result); });
    return arrived.get();
}

void SettingsWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = handed_over_;
    changed_.wait(lock, [&] { return done_ >= target; });
}

void SettingsWriter::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return pending_.has_value() || ending_; });
        // The slot is looked at before the end is accepted, so a text handed over before end() is
        // still written.
        if (!pending_) {
            finished_ = true;  // ending, and nothing left to write
            changed_.notify_all();
            return;
        }
        Pending next = std::move(*pending_);
        pending_.reset();
        lock.unlock();
        const Result<void> result = write_file_(next.path, next.text);
        for (Written& written : next.waiting)
            written(result);
        lock.lock();
        ++done_;
        changed_.notify_all();
    }
}

// The callback owns a reference to this object and keeps it alive until the report is in.
// shared_from_this() needs the object to be held by a shared_ptr already.
SettingsWriter::Written SettingsWriteOutcome::expect() {
    std::lock_guard lock(mutex_);
    ++expected_;
    return [self = shared_from_this()](const Result<void>& result) { self->arrive(result); };
}

void SettingsWriteOutcome::then(Done done) {
    std::unique_lock lock(mutex_);
    if (arrived_ < expected_) {
        done_ = std::move(done);
        return;
    }
    const Result<void> outcome = outcome_;
    lock.unlock();
    done(outcome);
}

void SettingsWriteOutcome::arrive(const Result<void>& result) {
    std::unique_lock lock(mutex_);
    // Only the first failure is kept; later results do not replace it.
    if (!result && outcome_)
        outcome_ = result;
    // With two writes expected, the first report gives 1 < 2 and returns, and the second goes on
    // to call done_. If then() has not been called yet, done_ is empty and then() makes the call
    // itself.
    if (++arrived_ < expected_ || !done_)
        return;
    Done done = std::move(done_);
    const Result<void> outcome = outcome_;
    lock.unlock();
    done(outcome);
}

}  // namespace razuvod::app
