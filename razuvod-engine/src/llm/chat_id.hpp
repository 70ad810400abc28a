#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "llm/message.hpp"

// Chat identifiers: random version-4 UUIDs, none equal to one of the last 100 issued.
namespace razuvod::engine::llm {

// The ids issued most recently, oldest first.
class RecentChatIds {
  public:
    static constexpr std::size_t KEPT = 100;
    // The first draw and the redraws tried before giving up.
    static constexpr std::size_t MAX_DRAWS = 101;

    // Draws until an id not among the kept ones comes, remembers it (forgetting the oldest
    // beyond KEPT) and returns it. When MAX_DRAWS draws all repeat kept ids, the process ends
    // with the fatal error "Failed to generate unique chat ID".
    ChatId issue(const std::function<ChatId()>& draw);

    bool contains(const ChatId& id) const;

  private:
    std::deque<ChatId> recent_;
};

// A random version-4 UUID (libuuid) from the process-wide record, under its lock.
ChatId generate_chat_id();

}  // namespace razuvod::engine::llm
