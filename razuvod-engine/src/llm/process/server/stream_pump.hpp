#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/llm_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine::llm::process {

// Marks the model Running while it lives, Ready again once it is dropped. The worker serves
// one connection at a time, so one mark needs no count.
class RunningMark {
  public:
    explicit RunningMark(rt::WatchSender<LLMState> state) : state_(std::move(state)) {
        state_.send(LLMState::Running);
    }
    ~RunningMark() { state_.send(LLMState::Ready); }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

  private:
    rt::WatchSender<LLMState> state_;
};

// The facade's stream as a pull function, with the model marked Running until it is dropped.
template <class T>
std::function<std::optional<Result<T>>()> running_while_alive(std::unique_ptr<LLMStream<T>> stream,
                                                              rt::WatchSender<LLMState> state) {
    auto mark = std::make_shared<RunningMark>(std::move(state));
    std::shared_ptr<LLMStream<T>> shared = std::move(stream);
    return [shared, mark]() { return shared->next(); };
}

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
