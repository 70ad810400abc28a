#pragma once

#include <cstdint>
#include <random>

namespace razuvod::engine {

// A source of uniformly distributed 64-bit values, for the colour pickers.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual std::uint64_t next_u64() = 0;
};

// A 64-bit Mersenne Twister.
class SeededRandomSource final : public RandomSource {
  public:
    explicit SeededRandomSource(std::uint64_t seed) : engine_(seed) {}
    // Seeded from the operating system's entropy.
    static SeededRandomSource from_os();

    std::uint64_t next_u64() override { return engine_(); }

  private:
    explicit SeededRandomSource(std::mt19937_64 engine) : engine_(engine) {}

    std::mt19937_64 engine_;
};

// The calling thread's own source, seeded from the operating system on first use.
RandomSource& thread_random_source();

// A value uniform in [0, 1): the top 52 bits of `value` as a fraction.
double unit_interval(std::uint64_t value);

}  // namespace razuvod::engine
