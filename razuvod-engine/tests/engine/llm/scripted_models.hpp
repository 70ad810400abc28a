/*
 * Stands in for real models behind an LLM loop, so that a test decides what each start, stream,
 * translation and close does. The loop calls the factory, which records the configuration and
 * gives out a model; the model takes the next queued answer for a request and wraps it in a stream
 * that plays it item by item. Script and counters live in one block behind a mutex, shared by the
 * test's object, the factory, the models and their streams, as they may run on different threads.
 * Answers must be queued before the request that should use them, and each is used once, in order.
 */
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/llm/llm_facade_factory.hpp"
#include "error/engine_error.hpp"
#include "llm/llm_impl/llm_impl.hpp"

namespace razuvod::engine::testing {

using llm::StreamingChoice;

inline Result<StreamingChoice> text(std::string piece) {
    return StreamingChoice{StreamingChoice::Text{std::move(piece)}};
}
inline Result<StreamingChoice> stop() {
    return StreamingChoice{StreamingChoice::Finished{llm::CompletionFinishReason::Stop}};
}
// The error a worker client gives when its worker died.
inline ErrorStack worker_died() {
    return ErrorStack::create(
        EngineError::llm_fatal_process(std::nullopt, "LLM child process disconnected", "killed"));
}

// The models an LLM loop starts in a test, all following one script that the test sets from
// its own thread: what each start, stream, translation and close does. Each stream and
// translation takes the next scripted answer, or the default one ("ok" then Stop; "Hel", "lo")
// when none is queued.
class ScriptedModels {
  public:
    using Items = std::vector<Result<StreamingChoice>>;
    using Pieces = std::vector<Result<std::string>>;

    // The lambda holds its own reference to the script, so a factory given out earlier keeps
    // working, with its old script, after this object is replaced or destroyed.
    LLMFacadeFactory factory() {
        return [shared = shared_](llm::LlamaCppConfig config, rt::WatchSender<llm::LLMState>,
                                  std::string) -> Result<std::unique_ptr<llm::LLMImpl>> {
            std::lock_guard lock(shared->mutex);
            // Recorded before the failure check, so starts() counts attempts: one failed start
            // followed by one that succeeds gives 2.
            shared->configs.push_back(std::move(config));
            if (!shared->start_failures.empty()) {
                ErrorStack error = std::move(shared->start_failures.front());
                shared->start_failures.pop_front();
                return std::unexpected(std::move(error));
            }
            return std::make_unique<Model>(shared);
        };
    }

    // Failures queue up, one for each start: two calls make the next two starts fail, in that
    // order, and the third succeeds.
    void fail_next_start(ErrorStack error) { locked()->start_failures.push_back(std::move(error)); }
    void fail_next_close(ErrorStack error) { locked()->close_failures.push_back(std::move(error)); }
    void queue_stream(Items items) { locked()->streams.push_back(std::move(items)); }
    void queue_translation(Pieces pieces) { locked()->translations.push_back(std::move(pieces)); }
    // Runs `action` on the model's thread when the next stream begins, before its first item.
    void on_next_stream(std::function<void()> action) {
        locked()->stream_actions.push_back(std::move(action));
    }

    // The configurations of every start attempt, in order.
    std::vector<llm::LlamaCppConfig> configs() const { return locked()->configs; }
    std::size_t starts() const { return locked()->configs.size(); }
    // Includes the closes that were scripted to fail.
    std::size_t closes() const { return locked()->closes; }
    std::size_t streams() const { return locked()->streams_started; }
    // The requests of every stream, in order.
    std::vector<llm::CompletionRequest> requests() const { return locked()->requests; }
    // Leaves out translations refused for their target language, as they never reach the counter.
    std::size_t translations() const { return locked()->translations_started; }
    // Streams dropped before their last item was taken.
    std::size_t streams_given_up() const { return locked()->streams_given_up; }

  private:
    // Every field is read and written with the mutex held.
    struct Shared {
        std::mutex mutex;
        std::deque<ErrorStack> start_failures;
        std::deque<ErrorStack> close_failures;
        std::deque<Items> streams;
        std::deque<Pieces> translations;
        std::deque<std::function<void()>> stream_actions;
        std::vector<llm::LlamaCppConfig> configs;
        std::vector<llm::CompletionRequest> requests;
        std::size_t closes = 0;
        std::size_t streams_started = 0;
        std::size_t translations_started = 0;
        std::size_t streams_given_up = 0;
    };

    // Plays a fixed list of items. The list and position belong to the stream alone, so next()
    // needs no lock; only the shared counter does.
    template <class Item>
    class Stream final : public llm::LLMStream<Item> {
      public:
        Stream(std::shared_ptr<Shared> shared, std::vector<Result<Item>> items)
            : shared_(std::move(shared)), items_(std::move(items)) {}
        ~Stream() override {
            // Taking the last item is enough to count as finished, even if the end was never asked
            // for. With the default two items, a stream dropped after \"ok\" has next_ at 1 and
            // counts as given up; after Stop it is at 2 and does not. An empty script never
            // counts.
            if (next_ < items_.size()) {
                std::lock_guard lock(shared_->mutex);
                ++shared_->streams_given_up;
            }
        }
        std::optional<Result<Item>> next() override {
            if (next_ == items_.size()) {
                return std::nullopt;
            }
            // Moved out, so each item is handed over once; from the end on, every further call
            // gives nullopt.
            return std::move(items_[next_++]);
        }

      private:
        std::shared_ptr<Shared> shared_;
        std::vector<Result<Item>> items_;
        std::size_t next_ = 0;
    };

    class Model final : public llm::LLMImpl {
      public:
        explicit Model(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

        Result<llm::ChoiceStream> stream_prompt(llm::CompletionRequest request) override {
            std::function<void()> action;
            Items items;
            {
                std::lock_guard lock(shared_->mutex);
                ++shared_->streams_started;
                shared_->requests.push_back(std::move(request));
                items = take(shared_->streams, Items{text("ok"), stop()});
                action = take(shared_->stream_actions, std::function<void()>{});
            }
            // Run after the lock is released, because the action may call methods of
            // ScriptedModels. Those lock the same mutex, which is not recursive, so calling it
            // inside the block above would deadlock.
            if (action) {
                action();
            }
            return std::make_unique<Stream<StreamingChoice>>(shared_, std::move(items));
        }
        Result<llm::TextStream> translate_stream(Language /*from*/, Language to,
                                                 std::string /*text*/) override {
            // Comes first, so a refused target neither counts as a translation nor uses up a
            // queued answer.
            RZ_TRY(llm::check_translation_target(to));
            std::lock_guard lock(shared_->mutex);
            ++shared_->translations_started;
            Pieces pieces = take(shared_->translations, Pieces{"Hel", "lo"});
            return std::make_unique<Stream<std::string>>(shared_, std::move(pieces));
        }
        Result<void> close() override {
            std::lock_guard lock(shared_->mutex);
            // Counted before the failure check, so a failing close still shows that the loop
            // tried.
            ++shared_->closes;
            if (!shared_->close_failures.empty()) {
                ErrorStack error = std::move(shared_->close_failures.front());
                shared_->close_failures.pop_front();
                return std::unexpected(std::move(error));
            }
            return {};
        }
        Result<std::string> template_model_name() override { return std::string("scripted"); }
        Result<std::uint64_t> max_context_length() override { return 4096; }
        Result<std::optional<std::uint64_t>> token_length(std::string_view text) override {
            // One token for each byte, which makes counts easy to work out: \"hello\" is 5 tokens.
            // A character that takes two bytes counts as 2.
            return text.size();
        }
        // No count, so a summary is one prompt.
        Result<std::optional<std::uint64_t>> token_length_with_message(
            std::span<const llm::Message>, std::string_view, bool) override {
            return std::nullopt;
        }

      private:
        // Gives the oldest queued entry, or `otherwise` when the queue is empty. Callers must hold
        // the mutex, since the queue belongs to the shared script.
        template <class T>
        static T take(std::deque<T>& queue, T otherwise) {
            if (queue.empty()) {
                return otherwise;
            }
            T front = std::move(queue.front());
            queue.pop_front();
            return front;
        }

        std::shared_ptr<Shared> shared_;
    };

    // Keeps the mutex locked for as long as it lives. Used as a temporary, as in
    // locked()->configs, that is until the end of the full expression, so a returned copy is
    // complete before the lock goes. Two of them in one expression would deadlock.
    struct Locked {
        std::unique_lock<std::mutex> lock;
        Shared* shared;
        Shared* operator->() const { return shared; }
    };
    Locked locked() const { return {std::unique_lock(shared_->mutex), shared_.get()}; }

    // Copies of this object share one script, while a newly made one starts with empty queues and
    // zero counters.
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace razuvod::engine::testing
