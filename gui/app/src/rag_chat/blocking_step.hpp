#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error_stack/intake.hpp"
#include "error_stack/result.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::app::rag_chat {

// The context of a database step whose task did not complete.
inline constexpr std::string_view DB_TASK_JOIN_FAILED = "DB task join failed";

// Runs one step (a callable returning a Result) on the blocking pool and waits for it; a task
// that does not complete fails with the context `join_context`.
template <class F>
auto run_blocking_step(F work, std::string_view join_context) -> std::invoke_result_t<F&> {
    auto joined = with_context(rt::spawn_blocking(std::move(work)).join(),
                               [join_context] { return std::string(join_context); });
    return RZ_TRY(std::move(joined));
}

}  // namespace razuvod::app::rag_chat
