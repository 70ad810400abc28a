// The history's read-write lock serves its waiters in the order they came.

#include "transcript/history/fair_shared_mutex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace razuvod::app::transcript {
namespace {

// Takes the lock on its own thread, as a reader or a writer, and records when it got it.
class Taker {
  public:
    Taker(FairSharedMutex& mutex, bool exclusive, std::string name, std::vector<std::string>& order,
          std::mutex& order_mutex)
        : thread_([&mutex, exclusive, name = std::move(name), &order, &order_mutex] {
              auto note = [&] {
                  std::lock_guard lock(order_mutex);
                  order.push_back(name);
              };
              if (exclusive) {
                  std::unique_lock lock(mutex);
                  note();
              } else {
                  std::shared_lock lock(mutex);
                  note();
              }
          }) {}
    ~Taker() { thread_.join(); }

  private:
    std::thread thread_;
};

// Returns once `count` callers wait for the lock.
void await_waiting(const FairSharedMutex& mutex, std::size_t count) {
    while (mutex.waiting() < count) {
        std::this_thread::yield();
    }
}

TEST(FairSharedMutex, WaitersAreServedFirstComeFirstServed) {
    struct Case {
        const char* name;
        bool held_exclusively;
        // The callers that arrive while the lock is held, in this order: 'r' reader, 'w' writer.
        std::string arrivals;
        // The order they get the lock in, as "r0", "w1", ... by arrival; readers let in together
        // form one group, whose members may note themselves in any order.
        std::vector<std::set<std::string>> groups;
    };
    const std::vector<Case> cases = {
        // A waiting writer holds back a reader that comes after it, though readers hold the lock.
        {"reader holds", false, "wr", {{"w0"}, {"r1"}}},
        // A writer does not overtake readers that were waiting before it.
        {"writer holds", true, "rrwr", {{"r0", "r1"}, {"w2"}, {"r3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FairSharedMutex mutex;
        std::vector<std::string> order;
        std::mutex order_mutex;
        if (c.held_exclusively) {
            mutex.lock();
        } else {
            mutex.lock_shared();
        }
        {
            std::vector<std::unique_ptr<Taker>> takers;
            for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
                const bool exclusive = c.arrivals[i] == 'w';
                takers.push_back(std::make_unique<Taker>(
                    mutex, exclusive, std::string(1, c.arrivals[i]) + std::to_string(i), order,
                    order_mutex));
                await_waiting(mutex, i + 1);
            }
            if (c.held_exclusively) {
                mutex.unlock();
            } else {
                mutex.unlock_shared();
            }
        }
        std::vector<std::set<std::string>> groups;
        auto next = order.begin();
        for (const std::set<std::string>& group : c.groups) {
            const auto end = next + std::min<std::ptrdiff_t>(group.size(), order.end() - next);
            groups.emplace_back(next, end);
            next = end;
        }
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(order.size(), c.arrivals.size());
        EXPECT_EQ(mutex.waiting(), 0U);
    }
}

}  // namespace
}  // namespace razuvod::app::transcript
