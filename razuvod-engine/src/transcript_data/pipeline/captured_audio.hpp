#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace razuvod::engine {

// The length of the audio an input has captured: every chunk its capture passed on to the
// recording line, each at its own rate, so pauses count nothing and a file counts what was read
// of it. The capture adds to it as it stamps each chunk and shows it in the pipeline's status;
// the pipeline's senders read it once the capture has ended.
class CapturedAudio {
  public:
    void add(std::uint64_t frames, std::uint32_t sample_rate) noexcept {
        if (sample_rate == 0) {
            return;
        }
        const auto nanoseconds = static_cast<std::int64_t>(static_cast<long double>(frames) * 1e9L /
                                                           static_cast<long double>(sample_rate));
        nanoseconds_.fetch_add(nanoseconds, std::memory_order_relaxed);
    }
    std::chrono::nanoseconds length() const noexcept {
        return std::chrono::nanoseconds(nanoseconds_.load(std::memory_order_relaxed));
    }

  private:
    std::atomic<std::int64_t> nanoseconds_{0};
};

}  // namespace razuvod::engine
