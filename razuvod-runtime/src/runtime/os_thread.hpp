#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace razuvod::rt::detail {

// Stack sizes of the runtime's threads: bounded, and explicit rather than inherited from
// the process's stack limit. The blocking pool runs model loads and inference, whose
// libraries use more stack than an event loop.
inline constexpr std::size_t task_stack_size = std::size_t{4} << 20;
inline constexpr std::size_t blocking_stack_size = std::size_t{8} << 20;

enum class ThreadMode { Joinable, Detached };

// Starts an OS thread named `name` (cut to the kernel's 15-byte limit) with the given stack
// size that runs `run`. Fails with the error number of pthread_create.
std::expected<pthread_t, int> start_os_thread(std::string_view name, std::size_t stack_size,
                                              ThreadMode mode, std::move_only_function<void()> run);

// `name` cut to at most 15 bytes without splitting a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

}  // namespace razuvod::rt::detail
