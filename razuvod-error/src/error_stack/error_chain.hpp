#pragma once

// Several failures of one operation returned as one error: the first failure is the head and
// each later one is chained to it in the order it happened.

#include <optional>
#include <source_location>
#include <utility>

#include "error_stack/error_stack.hpp"
#include "error_stack/location.hpp"
#include "error_stack/result.hpp"

namespace razuvod {

class ErrorChain {
  public:
    void add(ErrorStack error, Location where = std::source_location::current()) {
        head_ = head_ ? std::move(*head_).chain(std::move(error), where) : std::move(error);
    }
    // Adds the failure of `step`, if it failed.
    template <class T>
    void add_failure(Result<T> step, Location where = std::source_location::current()) {
        if (!step) {
            add(std::move(step).error(), where);
        }
    }

    bool empty() const { return !head_.has_value(); }

    // Success when nothing was added.
    Result<void> into_result() && {
        if (head_) {
            return std::unexpected(std::move(*head_));
        }
        return {};
    }

  private:
    std::optional<ErrorStack> head_;
};

}  // namespace razuvod
