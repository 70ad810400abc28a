#pragma once

#include <string>

namespace razuvod::rag {

enum class HistoryRole { User, Assistant };

// One earlier chat message. A history lists its turns oldest first.
struct HistoryTurn {
    std::string text{};
    HistoryRole role = HistoryRole::User;

    bool operator==(const HistoryTurn&) const = default;
};

}  // namespace razuvod::rag
