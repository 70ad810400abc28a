#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "services/transcript_manager/transcript_manager.hpp"
#include "transcript/history/fair_shared_mutex.hpp"

namespace razuvod::app::transcript {

// Opens a folder in the desktop's file manager; fails when the opener cannot be started or
// reports failure.
using FolderOpener = std::function<Result<void>(const std::filesystem::path& folder)>;

// The transcript manager of "history.db" behind the application's read-write lock: look-ups
// take the shared lock, changes the exclusive one, in the order they ask (a waiting writer
// holds back later readers). Where the engine slot is held as well, it is
// taken first. The folder opener is the one the session-folder command uses.
class HistoryState {
  public:
    template <class Locking, class Manager>
    class Guard {
      public:
        Manager& operator*() const { return *manager_; }
        Manager* operator->() const { return manager_; }

      private:
        friend HistoryState;
        Guard(FairSharedMutex& mutex, Manager& manager) : lock_(mutex), manager_(&manager) {}

        Locking lock_;
        Manager* manager_;
    };
    using ReadGuard = Guard<std::shared_lock<FairSharedMutex>, engine::TranscriptManager>;
    using WriteGuard = Guard<std::unique_lock<FairSharedMutex>, engine::TranscriptManager>;

    HistoryState(engine::TranscriptManager manager, FolderOpener open_folder)
        : manager_(std::move(manager)), open_folder_(std::move(open_folder)) {}

    ReadGuard read() { return ReadGuard(mutex_, manager_); }
    WriteGuard write() { return WriteGuard(mutex_, manager_); }

    const FolderOpener& open_folder() const { return open_folder_; }

    // The sessions the recount at start found interrupted, for the page to tell of once.
    void keep_interrupted_at_start(std::vector<engine::TranscriptHistoryEntry> entries) {
        std::lock_guard lock(interrupted_mutex_);
        interrupted_at_start_ = std::move(entries);
    }
    // Them, the first time; nothing after.
    std::vector<engine::TranscriptHistoryEntry> take_interrupted_at_start() {
        std::lock_guard lock(interrupted_mutex_);
        return std::exchange(interrupted_at_start_, {});
    }

  private:
    FairSharedMutex mutex_;
    engine::TranscriptManager manager_;
    FolderOpener open_folder_;
    std::mutex interrupted_mutex_;
    std::vector<engine::TranscriptHistoryEntry> interrupted_at_start_;
};

}  // namespace razuvod::app::transcript
