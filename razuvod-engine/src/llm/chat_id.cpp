/*
 * Draws random ids and turns down those still among the recently issued ones, sharing one record
 * under a mutex across the process.
 */
#include "llm/chat_id.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <uuid/uuid.h>

#include "runtime/panic.hpp"

namespace razuvod::engine::llm {
namespace {

ChatId random_v4_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    ChatId id;
    std::memcpy(id.data(), uuid, id.size());
    return id;
}

}  // namespace

ChatId RecentChatIds::issue(const std::function<ChatId()>& draw) {
    // At most 100 ids are kept, so 101 draws that all differ must include a new one.
    for (std::size_t attempt = 0; attempt < MAX_DRAWS; ++attempt) {
        const ChatId id = draw();
        if (contains(id)) {
            continue;
        }
        // Makes room only once a new id is found, so repeated draws forget nothing.
        while (recent_.size() >= KEPT) {
            recent_.pop_front();
        }
        recent_.push_back(id);
        return id;
    }
    rt::fatal("Failed to generate unique chat ID");
}

bool RecentChatIds::contains(const ChatId& id) const {
    return std::find(recent_.begin(), recent_.end(), id) != recent_.end();
}

ChatId generate_chat_id() {
    static std::mutex mutex;
    static RecentChatIds recent;
    // Held across both the check and the insertion, so two threads cannot issue the same id.
    const std::scoped_lock lock(mutex);
    return recent.issue(random_v4_id);
}

}  // namespace razuvod::engine::llm
