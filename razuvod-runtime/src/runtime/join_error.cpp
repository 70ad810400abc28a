/*
 * Builds the two kinds of join failure and formats them. The text form inserts the task name and
 * message unchanged, while the debug form passes them through quoted, so a quote inside a value
 * cannot be taken for its end.
 */
#include "runtime/join_error.hpp"

#include <utility>

namespace razuvod::rt {
namespace {

// Quotes a text for the debug form, escaping quotes and backslashes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // The text a"b comes out as "a\"b"; other characters, line breaks included, pass through
        // unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

JoinError JoinError::panicked(std::string task_name, std::string message) {
    return JoinError(Kind::Panicked, std::move(task_name), std::move(message));
}

JoinError JoinError::cancelled(std::string task_name) {
    // A cancelled task has no exception, so the message stays empty.
    return JoinError(Kind::Cancelled, std::move(task_name), {});
}

std::string JoinError::text() const {
    std::string text = "task \"" + task_name_ + "\"";
    if (is_cancelled()) {
        return text + " was cancelled";
    }
    return text + " panicked: " + message_;
}

std::string JoinError::debug() const {
    if (is_cancelled()) {
        return "JoinError::Cancelled { task: " + quoted(task_name_) + " }";
    }
    return "JoinError::Panicked { task: " + quoted(task_name_) + ", message: " + quoted(message_) +
           " }";
}

}  // namespace razuvod::rt
