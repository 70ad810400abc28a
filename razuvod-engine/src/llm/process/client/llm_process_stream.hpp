#pragma once

#include <optional>
#include <utility>

#include "runtime/channel.hpp"
#include "runtime/select.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine::llm::process {

// The consumer's end of a streamed answer: the items in order, then the end. Releasing it
// cancels the stream's token and then closes the channel, so the stream's task tells the worker
// to stop.
template <class Item>
class LLMProcessStream {
  public:
    // At most this many items wait unread; the task then waits, and so does the worker.
    static constexpr std::size_t CAPACITY = 64;

    LLMProcessStream(rt::WatchSender<bool> cancel, rt::Receiver<Item> receiver)
        : receiver_(std::move(receiver)), cancel_(std::move(cancel)) {}
    LLMProcessStream(LLMProcessStream&& other) noexcept
        : receiver_(std::move(other.receiver_)),
          cancel_(std::exchange(other.cancel_, std::nullopt)) {}
    LLMProcessStream& operator=(LLMProcessStream&&) = delete;
    ~LLMProcessStream() {
        if (cancel_) {
            cancel_->send(true);
        }
    }

    // The next item, waiting for it; nothing once the stream has ended.
    std::optional<Item> next() {
        auto item = receiver_.recv();
        return item ? std::optional<Item>(std::move(*item)) : std::nullopt;
    }

    // Ready when next() will not wait: an item is queued or the stream has ended.
    rt::Source when_readable() const { return receiver_.when_readable(); }

    // Stops the stream; items already queued can still be read.
    void cancel() {
        if (cancel_) {
            cancel_->send(true);
        }
    }

  private:
    // Released after the token is cancelled.
    rt::Receiver<Item> receiver_;
    std::optional<rt::WatchSender<bool>> cancel_;
};

}  // namespace razuvod::engine::llm::process
