#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/llm_state.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine::llm {

// The activity of one facade's model: Running while at least one of its streams is open,
// Ready once the last one is dropped or fails to start. A count rather than a plain switch, so
// a stream given up while another runs does not show a working model as idle.
class StreamActivity {
  public:
    explicit StreamActivity(rt::WatchSender<LLMState> state) : state_(std::move(state)) {}
    StreamActivity(const StreamActivity&) = delete;
    StreamActivity& operator=(const StreamActivity&) = delete;

    // A stream begins: Running.
    void begin();
    // A stream has ended or failed to start: Ready when it was the last one.
    void end();

  private:
    std::mutex mutex_;
    std::size_t open_ = 0;
    rt::WatchSender<LLMState> state_;
};

// Every stream a facade hands out: the inner stream's items unchanged; dropping it ends its
// activity (Ready when it was the last open stream) before the inner stream goes, so the state
// changes before the request is cancelled.
template <class Item>
class StreamWithReset final : public LLMStream<Item> {
  public:
    // Wraps a started stream. A failed start ends the activity begun for it and gives the error
    // back unchanged.
    static Result<std::unique_ptr<LLMStream<Item>>> from_result(
        Result<std::unique_ptr<LLMStream<Item>>> started,
        std::shared_ptr<StreamActivity> activity) {
        if (!started) {
            activity->end();
            return std::unexpected(std::move(started.error()));
        }
        return std::unique_ptr<LLMStream<Item>>(
            new StreamWithReset(std::move(*started), std::move(activity)));
    }

    ~StreamWithReset() override {
        activity_->end();
        inner_.reset();
    }
    StreamWithReset(const StreamWithReset&) = delete;
    StreamWithReset& operator=(const StreamWithReset&) = delete;

    std::optional<Result<Item>> next() override { return inner_->next(); }
    std::optional<rt::Source> when_ready() const override { return inner_->when_ready(); }

  private:
    StreamWithReset(std::unique_ptr<LLMStream<Item>> inner,
                    std::shared_ptr<StreamActivity> activity)
        : activity_(std::move(activity)), inner_(std::move(inner)) {}

    // Released after the inner stream.
    std::shared_ptr<StreamActivity> activity_;
    std::unique_ptr<LLMStream<Item>> inner_;
};

}  // namespace razuvod::engine::llm
