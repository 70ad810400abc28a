#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>

#include "llm/message.hpp"
#include "llm/tasks/template_prompt.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine::llm::testing {

template <class R>
struct Paced {
    R result;
    // How many pauses the task waited through.
    std::size_t pauses = 0;
};

// Runs `task` on a thread of its own and moves `clock` on by one prompt pause whenever the
// task waits; once the task has returned, its thread waits on the clock once more as the sign
// that it is done.
template <class Task>
auto run_paced(rt::FakeClock& clock, Task task) -> Paced<decltype(task())> {
    std::atomic<bool> done{false};
    std::optional<decltype(task())> result;
    std::thread worker([&] {
        result.emplace(task());
        done = true;
        rt::sleep_for(clock, std::chrono::hours(1));
    });
    std::size_t pauses = 0;
    for (;;) {
        clock.wait_for_sleepers(1);
        if (done) {
            clock.advance(std::chrono::hours(1));
            break;
        }
        clock.advance(tasks::PROMPT_PAUSE);
        ++pauses;
    }
    worker.join();
    return {std::move(*result), pauses};
}

// The text of a user message of one text.
inline std::string user_text(const Message& message) {
    const auto* user = std::get_if<Message::User>(&message.value);
    if (user == nullptr || user->content.size() != 1) {
        return "<not one user text>";
    }
    const auto* text = std::get_if<UserContent::Text>(&user->content[0].value);
    return text == nullptr ? "<not a text>" : text->text;
}

}  // namespace razuvod::engine::llm::testing
