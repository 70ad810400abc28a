#include "llm_postprocess_cancel/postprocess_control_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace razuvod::app {

struct PostprocessControlLock::Entry {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    // The holder is a close.
    bool closing = false;
    // Holders and waiters; the entry goes with the last of them.
    std::size_t users = 0;
};

namespace {

using Entry = PostprocessControlLock::Entry;
using Use = PostprocessControlLock::Use;

// The entries of the transcripts whose lock is held or waited for.
struct Registry {
    std::mutex mutex;
    std::unordered_map<engine::TranscriptInstanceKey, std::shared_ptr<Entry>> entries;
};

Registry& registry() {
    static auto* const instance = new Registry();
    return *instance;
}

std::shared_ptr<Entry> join(engine::TranscriptInstanceKey key) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    std::shared_ptr<Entry>& entry = all.entries[key];
    if (!entry) {
        entry = std::make_shared<Entry>();
    }
    ++entry->users;
    return entry;
}

// Waits until the lock is free, or, for a stop, held by a close; answers whether it was taken.
bool acquire(Entry& entry, Use use) {
    std::unique_lock lock(entry.mutex);
    entry.released.wait(lock, [&] { return !entry.held || (use == Use::Stop && entry.closing); });
    if (entry.held) {
        return false;
    }
    entry.held = true;
    entry.closing = use == Use::Close;
    return true;
}

}  // namespace

PostprocessControlLock::Guard::Guard(engine::TranscriptInstanceKey key, Use use)
    : key_(key), entry_(join(key)), holds_(acquire(*entry_, use)) {}

PostprocessControlLock::Guard::~Guard() {
    if (holds_) {
        {
            const std::lock_guard lock(entry_->mutex);
            entry_->held = false;
            entry_->closing = false;
        }
        entry_->released.notify_all();
    }
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    if (--entry_->users == 0) {
        all.entries.erase(key_);
    }
}

std::size_t PostprocessControlLock::users(engine::TranscriptInstanceKey key) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const auto found = all.entries.find(key);
    return found == all.entries.end() ? 0 : found->second->users;
}

}  // namespace razuvod::app
