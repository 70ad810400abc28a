#include "runtime/blocking.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>

#include "runtime/os_thread.hpp"

namespace razuvod::rt::detail {
namespace {

constexpr std::size_t max_blocking_threads = 512;
constexpr auto idle_keep_alive = std::chrono::seconds(10);

struct Job {
    std::shared_ptr<TaskCore> core;
    TaskBody body;
};

// Threads are added while queued jobs outnumber idle threads and end after idling for
// idle_keep_alive, or as soon as they are idle once the pool is retired. The pool lives for the
// whole process and is never destroyed, so its threads never outlive it.
class BlockingPool {
  public:
    void submit(Job job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        if (idle_ >= queue_.size()) {
            work_available_.notify_one();
            return;
        }
        if (threads_ >= max_blocking_threads) {
            return;  // a busy thread takes it when done
        }
        ++threads_;
        lock.unlock();
        auto started = start_os_thread("rz-blocking", blocking_stack_size, ThreadMode::Detached,
                                       [this] { work(); });
        if (started) {
            return;
        }
        lock.lock();
        --threads_;
        if (threads_ == 0) {
            fail_queued_jobs(std::move(lock), started.error());
        }
    }

    void retire() {
        {
            std::lock_guard lock(mutex_);
            retired_ = true;
        }
        work_available_.notify_all();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool has_work = work_available_.wait_for(lock, idle_keep_alive, [&] {
                return !queue_.empty() || retired_;
            }) && !queue_.empty();
            --idle_;
            if (!has_work) {
                --threads_;
                return;
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job.core->run(std::move(job.body));
            job.core.reset();
            lock.lock();
        }
    }

    // With no thread left to run them, queued jobs would never finish: fail them.
    void fail_queued_jobs(std::unique_lock<std::mutex> lock, int error) {
        std::deque<Job> failed;
        failed.swap(queue_);
        lock.unlock();
        for (Job& job : failed) {
            job.body = nullptr;
            job.core->fail_to_start("failed to start blocking thread: " +
                                    std::system_category().message(error));
        }
    }

    std::mutex mutex_;
    std::condition_variable work_available_;
    std::deque<Job> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool retired_ = false;
};

BlockingPool& pool() {
    static auto* const instance = new BlockingPool;
    return *instance;
}

}  // namespace

void submit_blocking(std::shared_ptr<TaskCore> core, TaskBody body) {
    pool().submit(Job{std::move(core), std::move(body)});
}

}  // namespace razuvod::rt::detail

namespace razuvod::rt {

void retire_blocking_pool() {
    detail::pool().retire();
}

}  // namespace razuvod::rt
