/*
 * Combines the queue, the gate and the two mutexes into scoped sections. Work queues first and
 * takes the locks last. A teardown skips the queue and closes the gate instead, so work that has
 * its turn but has not passed the gate stops there while running work drains.
 */
#include "ggml_util/ggml_lock.hpp"

namespace razuvod::engine {

namespace {

// Runs while turn_ is initialised, so the priority flag is up before the thread blocks in the
// queue; set any later, a running micro-benchmark could not see it during its turn.
FifoGuard enter_as(GgmlWorkSection::Kind kind) {
    if (kind == GgmlWorkSection::Kind::RealWork) {
        request_real_work_priority();
    }
    return enter_inner(false);
}

}  // namespace

void TeardownGate::begin() {
    std::lock_guard lock(mutex_);
    announced_ = true;
}

void TeardownGate::end() {
    {
        std::lock_guard lock(mutex_);
        announced_ = false;
    }
    withdrawn_.notify_all();
}

void TeardownGate::wait_if_announced() {
    std::unique_lock lock(mutex_);
    withdrawn_.wait(lock, [&] { return !announced_; });
}

bool TeardownGate::announced() const {
    std::lock_guard lock(mutex_);
    return announced_;
}

TeardownGate& ggml_teardown_gate() {
    // Never destroyed: threads may still use the gate while the process exits.
    static TeardownGate* const gate = new TeardownGate;
    return *gate;
}

void begin_teardown_intent() {
    ggml_teardown_gate().begin();
}

void end_teardown_intent() {
    ggml_teardown_gate().end();
}

void wait_if_teardown_intent() {
    ggml_teardown_gate().wait_if_announced();
}

void request_real_work_priority() {
    REAL_WORK_PRIORITY.store(true, std::memory_order_release);
}

bool real_work_priority_requested() {
    return REAL_WORK_PRIORITY.load(std::memory_order_acquire);
}

GgmlWorkSection::GgmlWorkSection(Kind kind) : turn_(enter_as(kind)) {
    wait_if_teardown_intent();
    barrier_ = std::shared_lock(GGML_TEARDOWN_BARRIER);
    ggml_lock_ = std::unique_lock(GGML_LOCK);
}

GgmlTeardownSection::GgmlTeardownSection() {
    begin_teardown_intent();
    barrier_ = std::unique_lock(GGML_TEARDOWN_BARRIER);
    ggml_lock_ = std::unique_lock(GGML_LOCK);
}

GgmlTeardownSection::~GgmlTeardownSection() {
    // The explicit unlocks are needed because members are destroyed only after this body: without
    // them the gate would open while both locks were still held.
    ggml_lock_.unlock();
    barrier_.unlock();
    end_teardown_intent();
}

}  // namespace razuvod::engine
