#include "runtime/os_thread.hpp"

#include <memory>
#include <utility>

#include "runtime/running_threads.hpp"

namespace razuvod::rt::detail {
namespace {

// The kernel keeps 16 bytes of a thread's name, the terminating zero included.
constexpr std::size_t max_name_bytes = 15;

struct Launch {
    std::string name;
    std::move_only_function<void()> run;
};

extern "C" void* thread_main(void* arg) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
    pthread_setname_np(pthread_self(), launch->name.c_str());
    RunningThread running(launch->name);
    launch->run();
    // What the thread's work captured is gone before the thread counts as ended.
    launch.reset();
    return nullptr;
}

// Frees the attribute object on every path.
class ThreadAttributes {
  public:
    ThreadAttributes() { pthread_attr_init(&attr_); }
    ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* get() { return &attr_; }

  private:
    pthread_attr_t attr_;
};

}  // namespace

std::expected<pthread_t, int> start_os_thread(std::string_view name, std::size_t stack_size,
                                              ThreadMode mode,
                                              std::move_only_function<void()> run) {
    ThreadAttributes attributes;
    if (const int rc = pthread_attr_setstacksize(attributes.get(), stack_size); rc != 0) {
        return std::unexpected(rc);
    }
    const int detach_state =
        mode == ThreadMode::Detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE;
    if (const int rc = pthread_attr_setdetachstate(attributes.get(), detach_state); rc != 0) {
        return std::unexpected(rc);
    }
    auto launch = std::make_unique<Launch>(Launch{os_thread_name(name), std::move(run)});
    pthread_t thread{};
    if (const int rc = pthread_create(&thread, attributes.get(), &thread_main, launch.get());
        rc != 0) {
        return std::unexpected(rc);
    }
    launch.release();  // the thread owns it now
    return thread;
}

std::string os_thread_name(std::string_view name) {
    if (name.size() <= max_name_bytes) {
        return std::string(name);
    }
    std::size_t cut = max_name_bytes;
    // Back off over UTF-8 continuation bytes (10xxxxxx) to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(name.substr(0, cut));
}

}  // namespace razuvod::rt::detail
