#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"

namespace razuvod::app::events {

// The one page event the back-end listens for; it carries no payload and has no payload type.
inline constexpr std::string_view CANCEL_DOWNLOAD_EVENT = "cancel_download_transcription_model";

// The shell refused an event name.
class IllegalEventNameError final : public ErrorObject {
  public:
    explicit IllegalEventNameError(std::string name) : name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string name_;
};

// The shell's check of an event name: only ASCII letters, digits, "-", "/", ":" and "_".
Result<void> check_event_name(std::string_view name,
                              Location where = std::source_location::current());

// Where the shell delivers UI events: to the listening pages of a window, or to a record when
// there is no window. Callable from any thread.
class EventSink {
  public:
    using ListenerId = std::uint64_t;

    virtual ~EventSink();

    // Hands one event with its written payload to every listener of `name`. Returns once the
    // event is handed over, never waiting for the main thread, so the events of one caller
    // reach each listener in the order emitted. Fails when the name is refused or a listener
    // cannot take the event; an event nobody listens to succeeds.
    virtual Result<void> emit(std::string_view name, std::string payload_json) = 0;

    // Listens for CANCEL_DOWNLOAD_EVENT: `handler` runs on the delivering thread each time a
    // page sends it, until unlisten().
    ListenerId listen_cancel_download(std::function<void()> handler);
    void unlisten(ListenerId id);

    // A page sent the event `name`: runs the back-end listeners of that name.
    void deliver_page_event(std::string_view name);

  private:
    std::mutex listeners_mutex_;
    ListenerId next_listener_ = 0;
    std::map<ListenerId, std::function<void()>> cancel_download_listeners_;
};

}  // namespace razuvod::app::events
