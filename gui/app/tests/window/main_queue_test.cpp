/*
 * Drives a main-thread task queue by iterating GLib's default main context by hand, with no
 * running loop. One test pushes from several threads and checks place and order; the other closes
 * the queue and checks that nothing runs.
 */
#include "window/main_queue.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <thread>
#include <vector>

namespace razuvod::app::shell {
namespace {

// Tasks queued from several threads run on the thread that iterates the main context, each
// thread's tasks in the order it queued them.
TEST(MainQueue, RunsEveryTaskOnTheMainLoopInEachSendersOrder) {
    constexpr int SENDERS = 4;
    constexpr int TASKS = 500;
    MainQueue queue;
    // Sized before the threads start. Tasks touch these lists and the flag without a lock, which
    // relies on them running on the iterating thread alone.
    std::vector<std::vector<int>> seen(SENDERS);
    const auto main_thread = std::this_thread::get_id();
    bool off_main = false;

    std::vector<std::thread> senders;
    for (int sender = 0; sender < SENDERS; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < TASKS; ++i) {
                queue.push([&, sender, i] {
                    off_main |= std::this_thread::get_id() != main_thread;
                    seen[sender].push_back(i);
                });
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    auto total = [&] {
        std::size_t count = 0;
        for (const auto& list : seen)
            count += list.size();
        return count;
    };
    // Waits for 4 × 500 = 2000 tasks; TRUE lets an iteration sleep until a source is ready, so a
    // lost task shows as a hang.
    while (total() < SENDERS * TASKS)
        g_main_context_iteration(nullptr, TRUE);

    EXPECT_FALSE(off_main);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(TASKS));
        for (int i = 0; i < TASKS; ++i)
            EXPECT_EQ(list[i], i);
    }
}

TEST(MainQueue, ClosedQueueDropsWhatIsQueuedAndWhatComesLater) {
    MainQueue queue;
    int ran = 0;
    queue.push([&] { ++ran; });
    queue.close();
    queue.push([&] { ++ran; });
    // Non-blocking iterations go on until nothing is dispatched, so a task that survived the close
    // would have run by the check.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace razuvod::app::shell
