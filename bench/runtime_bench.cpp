// Request/reply round trips through one event-loop mailbox beside the same round trip between
// two plain threads over a mutex and condition variables, and channel throughput.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "runtime/channel.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"

namespace {

using namespace razuvod::rt;

struct Echo {
    std::uint64_t value;
    OneshotSender<std::uint64_t> reply;
};

// One loop serving every caller thread, as an engine service does; it ends with the process.
class EchoLoop {
  public:
    EchoLoop() : EchoLoop(Mailbox<Echo>(500)) {}
    ~EchoLoop() {
        { auto closing = std::move(sender_); }
        (void)loop_.join();
    }

    Sender<Echo>& sender() { return sender_; }

  private:
    explicit EchoLoop(Mailbox<Echo> mailbox)
        : sender_(std::move(mailbox.sender)),
          loop_(spawn("echo-loop", [receiver = std::move(mailbox.receiver)]() mutable {
              for (;;) {
                  auto message = receiver.recv(Pick::Biased);
                  auto* request = std::get_if<Echo>(&message);
                  if (request == nullptr) {
                      return;
                  }
                  (void)request->reply.send(request->value);
              }
          })) {}

    Sender<Echo> sender_;
    JoinHandle<void> loop_;
};

EchoLoop& echo_loop() {
    static EchoLoop loop;
    return loop;
}

void BM_MailboxRoundTrip(benchmark::State& state) {
    Sender<Echo> sender = echo_loop().sender();
    std::uint64_t i = 0;
    for (auto _ : state) {
        auto [reply, answer] = Oneshot<std::uint64_t>();
        (void)sender.send(Echo{i, std::move(reply)});
        benchmark::DoNotOptimize(answer.recv());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MailboxRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

// The reference: one caller and one serving thread handing a request and its reply over under
// one mutex, each sleeping on a condition variable until the other has written.
class CondvarEcho {
  public:
    CondvarEcho() : server_([this] { serve(); }) {}
    ~CondvarEcho() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        request_ready_.notify_one();
        server_.join();
    }

    std::uint64_t call(std::uint64_t value) {
        std::unique_lock lock(mutex_);
        request_ = value;
        request_ready_.notify_one();
        reply_ready_.wait(lock, [&] { return reply_.has_value(); });
        return *std::exchange(reply_, std::nullopt);
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            request_ready_.wait(lock, [&] { return request_.has_value() || stopping_; });
            if (!request_) {
                return;
            }
            reply_ = std::exchange(request_, std::nullopt);
            reply_ready_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable request_ready_;
    std::condition_variable reply_ready_;
    std::optional<std::uint64_t> request_;
    std::optional<std::uint64_t> reply_;
    bool stopping_ = false;
    std::thread server_;  // last: starts once the rest is made
};

void BM_CondvarRoundTrip(benchmark::State& state) {
    CondvarEcho echo;
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(echo.call(i));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CondvarRoundTrip)->UseRealTime();

void BM_ChannelThroughput(benchmark::State& state) {
    auto [sender, receiver] = Channel<std::uint64_t>(static_cast<std::size_t>(state.range(0)));
    const auto items = static_cast<std::uint64_t>(state.max_iterations);
    auto producer = spawn("producer", [sender = std::move(sender), items]() mutable {
        for (std::uint64_t i = 0; i < items; ++i) {
            (void)sender.send(i);
        }
    });
    for (auto _ : state) {
        benchmark::DoNotOptimize(receiver.recv());
    }
    (void)producer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelThroughput)->Arg(200)->Arg(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
