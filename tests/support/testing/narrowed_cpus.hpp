#pragma once

#include <sched.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace razuvod::test_support {

// Runs `body` on a thread of its own narrowed to the first `count` of the CPUs the calling thread
// may run on (a container's may not begin at CPU 0), so the narrowed affinity does not outlive
// the call.
inline void on_first_cpus(unsigned count, const std::function<void()>& body) {
    std::thread([count, &body] {
        cpu_set_t allowed;
        ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        unsigned taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        ASSERT_EQ(taken, count) << "this thread may run on fewer CPUs";
        ASSERT_EQ(sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
        body();
    }).join();
}

}  // namespace razuvod::test_support
