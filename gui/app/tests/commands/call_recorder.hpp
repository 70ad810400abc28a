#pragma once

// Calls a host and collects the answers, for the command tests.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invocation.hpp"
#include "host/headless_host.hpp"

namespace razuvod::app::testing {

// The answers of the calls made through it, in the order they arrive.
class CallRecorder {
  public:
    Resolver resolver() {
        return Resolver([state = state_](Answer answer) {
            std::lock_guard lock(state->mutex);
            state->answers.push_back(std::move(answer));
            state->changed.notify_all();
        });
    }

    // Waits for `count` answers in all (a generous bound, so a lost answer fails the test
    // instead of hanging it).
    std::vector<Answer> wait_for(std::size_t count) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return state_->answers.size() >= count; });
        return state_->answers;
    }

    std::vector<Answer> answers() {
        std::lock_guard lock(state_->mutex);
        return state_->answers;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Answer> answers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Calls `name` with the JSON text `payload` and waits for its one answer.
inline Answer call(HeadlessHost& host, std::string name, std::string_view payload = "{}") {
    CallRecorder recorder;
    host.invoke(std::move(name), Payload::from_json(nlohmann::json::parse(payload)),
                recorder.resolver());
    const auto answers = recorder.wait_for(1);
    return answers.empty() ? Answer{false, "<no answer>"} : answers.front();
}

// A rejection with `message` as a JSON string.
inline Answer rejected(std::string_view message) {
    return {false, nlohmann::json(std::string(message)).dump()};
}

}  // namespace razuvod::app::testing
