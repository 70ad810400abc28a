/*
 * Supplies the random numbers behind the colour pickers: a generator seeded from the system, one
 * instance per thread, and a mapping from raw 64-bit values to fractions.
 */
#include "transcript_data/data/random_source.hpp"

#include <array>

namespace razuvod::engine {

SeededRandomSource SeededRandomSource::from_os() {
    std::random_device device;
    std::array<std::uint32_t, 8> entropy{};
    for (std::uint32_t& word : entropy) {
        word = device();
    }
    std::seed_seq seeds(entropy.begin(), entropy.end());
    return SeededRandomSource(std::mt19937_64(seeds));
}

RandomSource& thread_random_source() {
    // Each thread builds its own generator, so draws need no lock; the returned reference must not
    // outlive the thread.
    thread_local SeededRandomSource source = SeededRandomSource::from_os();
    return source;
}

double unit_interval(std::uint64_t value) {
    constexpr double SCALE = 1.0 / static_cast<double>(std::uint64_t{1} << 52);
    // 52 bits fit a double exactly, so the largest result stays below 1; a value of 2^63 gives
    // 0.5.
    return static_cast<double>(value >> 12) * SCALE;
}

}  // namespace razuvod::engine
