#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "error_stack/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::llm::process {

// Pulls a model's stream on a task of its own, one item ahead, so the stream handler can wait
// for the next item and the cancel signal at once. Dropping the pump stops the task and with
// it the stream, which gives the generation up.
template <class T>
class StreamPump {
  public:
    using Stream = std::function<std::optional<Result<T>>()>;

    explicit StreamPump(Stream stream) {
        rt::Channel<Result<T>> items(1);
        receiver_.emplace(std::move(items.receiver));
        task_ = rt::spawn("llm-stream-pump",
                          [stream = std::move(stream), sender = std::move(items.sender)]() mutable {
                              while (std::optional<Result<T>> item = stream()) {
                                  if (!sender.send(std::move(*item))) {
                                      return;
                                  }
                              }
                          });
    }
    ~StreamPump() {
        task_.abort();
        (void)task_.join();
    }
    StreamPump(const StreamPump&) = delete;
    StreamPump& operator=(const StreamPump&) = delete;

    // Ready when an item is there or the stream has ended.
    rt::Source when_ready() const { return receiver_->when_readable(); }

    // After when_ready: the item, or none once the stream has ended.
    std::optional<Result<T>> take() {
        for (;;) {
            auto item = receiver_->try_recv();
            if (item) {
                return std::move(*item);
            }
            if (item.error().is_closed()) {
                return std::nullopt;
            }
            rt::select_biased({when_ready()});
        }
    }

  private:
    std::optional<rt::Receiver<Result<T>>> receiver_;
    rt::JoinHandle<void> task_;
};

}  // namespace razuvod::engine::llm::process
