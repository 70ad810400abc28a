/*
 * Checks event names against the shell's character set and keeps the back-end's handlers for the
 * one page event it listens to. Listening and unlistening change a map under a mutex. Delivery
 * copies the handlers out under that mutex and runs them after releasing it.
 */
#include "events/event_sink.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace razuvod::app::events {
namespace {

bool allowed_in_event_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
}

}  // namespace

void IllegalEventNameError::write_text(std::string& out) const {
    out += "Event name ";
    write_quoted(out, name_);
    out += " may contain only letters, digits, '-', '/', ':' and '_'";
}

void IllegalEventNameError::write_debug(std::string& out) const {
    out += "IllegalEventName(";
    write_quoted(out, name_);
    out += ')';
}

Result<void> check_event_name(std::string_view name, Location where) {
    // An empty name passes, because all_of holds for an empty range.
    if (!std::ranges::all_of(name, allowed_in_event_name)) {
        return fail(IllegalEventNameError(std::string(name)), where);
    }
    return {};
}

EventSink::~EventSink() = default;

EventSink::ListenerId EventSink::listen_cancel_download(std::function<void()> handler) {
    std::lock_guard lock(listeners_mutex_);
    // Ids count up from 0 and unlisten() does not free them for reuse, so a stale id cannot remove
    // a later listener.
    const ListenerId id = next_listener_++;
    cancel_download_listeners_.emplace(id, std::move(handler));
    return id;
}

void EventSink::unlisten(ListenerId id) {
    std::lock_guard lock(listeners_mutex_);
    // Erasing an unknown or already removed id does nothing.
    cancel_download_listeners_.erase(id);
}

void EventSink::deliver_page_event(std::string_view name) {
    if (name != CANCEL_DOWNLOAD_EVENT) {
        return;
    }
    // Called without the lock, so a handler may unlisten itself.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& entry : cancel_download_listeners_) {
            handlers.push_back(entry.second);
        }
    }
    // Handlers run in registration order, since the map is sorted by the growing ids. One that is
    // removed after the copy still runs this once.
    for (const auto& handler : handlers) {
        handler();
    }
}

}  // namespace razuvod::app::events
