#pragma once

#include <exception>
#include <mutex>
#include <type_traits>

#include "error_stack/result.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {

// A mutex that remembers an exception escaping work done under it. Contents guarded by it may be
// half-updated after such an exception, so from then on every locked call fails with
// RagError::LockPoisoned instead of running.
class PoisonableMutex {
  public:
    // Runs `work` (returning a Result) under the lock, or fails LockPoisoned.
    template <class F>
    std::invoke_result_t<F&> locked(F&& work, Location where = std::source_location::current()) {
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            return fail(RagError::lock_poisoned(), where);
        }
        const PoisonOnUnwind guard(poisoned_);
        return work();
    }

  private:
    // Sets the flag when destroyed by an exception thrown after its construction.
    class PoisonOnUnwind {
      public:
        explicit PoisonOnUnwind(bool& poisoned)
            : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
        PoisonOnUnwind(const PoisonOnUnwind&) = delete;
        PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
        ~PoisonOnUnwind() {
            if (std::uncaught_exceptions() > exceptions_) {
                poisoned_ = true;
            }
        }

      private:
        bool& poisoned_;
        int exceptions_;
    };

    std::mutex mutex_;
    // Read and written under mutex_ only.
    bool poisoned_ = false;
};

}  // namespace razuvod::rag
