#include "llm_postprocess_cancel/postprocess_control_lock.hpp"

#include <unordered_map>

namespace razuvod::app {

struct PostprocessControlLock::Entry {
    std::mutex mutex;
    // Holders and waiters; the entry goes with the last of them.
    std::size_t users = 0;
};

namespace {

using Entry = PostprocessControlLock::Entry;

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

}  // namespace

PostprocessControlLock::Guard::Guard(engine::TranscriptInstanceKey key)
    : key_(key), entry_(join(key)), held_(entry_->mutex) {}

PostprocessControlLock::Guard::~Guard() {
    held_.unlock();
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
