/*
 * Keeps a process-wide registry of running threads: a guard object adds a name when constructed
 * and removes it when destroyed, and both steps publish the new total through a watched count. A
 * shutdown wait blocks on that count without holding the registry mutex, then takes the mutex to
 * read the names still left.
 */
#include "runtime/running_threads.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "runtime/wait_for_zero.hpp"
#include "runtime/watch.hpp"

namespace razuvod::rt {
namespace {

// Never destroyed: threads still running when the process exits leave it after static
// destruction has begun.
struct Registry {
    std::mutex mutex;
    unsigned long long next_id = 0;                     // guarded by mutex
    std::map<unsigned long long, std::string> running;  // guarded by mutex, by start order
    WatchSender<std::size_t> count = Watch<std::size_t>(0).sender;
};

Registry& registry() {
    static auto* const instance = new Registry;
    return *instance;
}

}  // namespace

std::vector<std::string> running_threads() {
    Registry& threads = registry();
    std::lock_guard lock(threads.mutex);
    std::vector<std::string> names;
    names.reserve(threads.running.size());
    for (const auto& [id, name] : threads.running) {
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> wait_for_running_threads(const Clock& clock, Duration bound) {
    WatchReceiver<std::size_t> count = registry().count.subscribe();
    // The result can be ignored: after a timeout the list below names what still runs, and after
    // zero it is empty unless a thread has started since.
    wait_for_zero(count, clock, bound);
    return running_threads();
}

namespace detail {

RunningThread::RunningThread(std::string name) {
    Registry& threads = registry();
    std::lock_guard lock(threads.mutex);
    id_ = threads.next_id++;
    // Keyed by id rather than name, so two threads with the same name stay separate entries.
    threads.running.emplace(id_, std::move(name));
    threads.count.modify([](std::size_t& count) { ++count; });
}

RunningThread::~RunningThread() {
    Registry& threads = registry();
    std::lock_guard lock(threads.mutex);
    threads.running.erase(id_);
    threads.count.modify([](std::size_t& count) { --count; });
}

}  // namespace detail
}  // namespace razuvod::rt
