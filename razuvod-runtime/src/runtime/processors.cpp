/*
 * Counts the CPUs in the affinity mask, falling back to the standard library's count when that
 * call fails or gives none.
 */
#include "runtime/processors.hpp"

#include <sched.h>

#include <thread>

namespace razuvod::rt {

unsigned logical_processors() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        if (const int count = CPU_COUNT(&mask); count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    return std::thread::hardware_concurrency();
}

}  // namespace razuvod::rt
