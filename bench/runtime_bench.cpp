// Request/reply round trips through one event-loop mailbox, and channel throughput.

#include <benchmark/benchmark.h>

#include <cstdint>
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
