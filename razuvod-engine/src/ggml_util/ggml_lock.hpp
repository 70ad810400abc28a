#pragma once

// The locks around GPU work in a process:
// - the teardown gate: while a model teardown is announced, admitted work waits before it
//   starts, still holding its turn in the queue, so every later entrant waits behind it;
// - GGML_TEARDOWN_BARRIER: work holds it shared, a teardown exclusive;
// - GGML_LOCK: held around every call into ggml, by work and by teardown;
// - REAL_WORK_PRIORITY: set once real work asked for the GPU; micro-benchmarks give way.
//
// Lock order for work: queue turn, gate, barrier (shared), GGML_LOCK. For a teardown: gate
// announcement, barrier (exclusive), GGML_LOCK. GgmlWorkSection and GgmlTeardownSection take
// them in these orders.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "ggml_util/ggml_queue.hpp"

namespace razuvod::engine {

// A model teardown is announced or not. The announcement is one flag, not a count: two
// overlapping announcements are cleared by the first withdrawal.
class TeardownGate {
  public:
    void begin();
    // Clears the announcement and wakes every waiter.
    void end();
    // Returns at once when no teardown is announced, else when the announcement is withdrawn.
    void wait_if_announced();
    bool announced() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable withdrawn_;
    bool announced_ = false;
};

// The process's gate, created on first use and never destroyed.
TeardownGate& ggml_teardown_gate();

void begin_teardown_intent();
void end_teardown_intent();
void wait_if_teardown_intent();

// Both are constant-initialised and have trivial destructors, so they are usable at any time in
// the life of the process.
inline std::shared_mutex GGML_TEARDOWN_BARRIER;
inline std::mutex GGML_LOCK;

// Never cleared once set.
inline std::atomic<bool> REAL_WORK_PRIORITY{false};

void request_real_work_priority();

// Whether real work has asked for the GPU; micro-benchmarks check before they enter the queue and
// between their timed runs.
bool real_work_priority_requested();

// One piece of GPU work: real work first sets REAL_WORK_PRIORITY (a micro-benchmark does not),
// then it takes its turn in the queue, waits while a teardown is announced, takes the barrier
// shared and GGML_LOCK. All are released in reverse order when the section ends.
class GgmlWorkSection {
  public:
    enum class Kind { RealWork, Microbenchmark };

    explicit GgmlWorkSection(Kind kind);
    GgmlWorkSection(const GgmlWorkSection&) = delete;
    GgmlWorkSection& operator=(const GgmlWorkSection&) = delete;

  private:
    // Declared in taking order, so destruction releases in reverse.
    FifoGuard turn_;
    std::shared_lock<std::shared_mutex> barrier_;
    std::unique_lock<std::mutex> ggml_lock_;
};

// Freeing a model: announces the teardown, takes the barrier exclusive (waiting for running work
// to end) and GGML_LOCK; when the section ends it releases GGML_LOCK and the barrier, then
// withdraws the announcement. Takes no ticket.
class GgmlTeardownSection {
  public:
    GgmlTeardownSection();
    ~GgmlTeardownSection();
    GgmlTeardownSection(const GgmlTeardownSection&) = delete;
    GgmlTeardownSection& operator=(const GgmlTeardownSection&) = delete;

  private:
    std::unique_lock<std::shared_mutex> barrier_;
    std::unique_lock<std::mutex> ggml_lock_;
};

}  // namespace razuvod::engine
