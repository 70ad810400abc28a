#pragma once

#include <string>
#include <utility>

namespace razuvod::rt {

// Why joining a task gave no result: an exception escaped it ("panicked"), or it was
// aborted ("cancelled").
class JoinError {
  public:
    static JoinError panicked(std::string task_name, std::string message);
    static JoinError cancelled(std::string task_name);

    bool is_panicked() const { return kind_ == Kind::Panicked; }
    bool is_cancelled() const { return kind_ == Kind::Cancelled; }

    const std::string& task_name() const { return task_name_; }
    // The escaped exception's message; empty for a cancelled task.
    const std::string& panic_message() const { return message_; }

    // `task "Transcriber" panicked: <message>` or `task "Transcriber" was cancelled`.
    std::string text() const;
    // `JoinError::Panicked { task: "Transcriber", message: "<message>" }` or
    // `JoinError::Cancelled { task: "Transcriber" }`.
    std::string debug() const;

  private:
    enum class Kind { Panicked, Cancelled };

    JoinError(Kind kind, std::string task_name, std::string message)
        : kind_(kind), task_name_(std::move(task_name)), message_(std::move(message)) {}

    Kind kind_;
    std::string task_name_;
    std::string message_;
};

}  // namespace razuvod::rt
