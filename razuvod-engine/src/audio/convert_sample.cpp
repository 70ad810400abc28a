/*
 * Turns raw sample bytes into floats. The format picks a sample type and a scaling function, and
 * one shared loop does the reading for every format it supports. A format without a conversion
 * leaves the switch and becomes the error at the end.
 */
#include "audio/convert_sample.hpp"

#include <cstring>

#include "error/engine_error.hpp"

namespace razuvod::engine {
namespace {

// Reads whole little-endian samples of type T and converts each with `convert`.
template <class T, class F>
std::vector<float> convert_each(std::span<const std::uint8_t> bytes, F convert) {
    // The division rounds down, so 7 bytes of S16 give 3 samples.
    const std::size_t count = bytes.size() / sizeof(T);
    std::vector<float> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        T value;
        // Copied rather than read through a cast pointer, since `bytes` need not be aligned for T.
        std::memcpy(&value, bytes.data() + i * sizeof(T), sizeof(T));
        out.push_back(convert(value));
    }
    return out;
}

}  // namespace

Result<std::vector<float>> convert_sample_f32(std::span<const std::uint8_t> bytes,
                                              AudioFormat format) {
    constexpr float INV_2_POW_31 = 1.0f / 2147483648.0f;
    switch (format) {
        case AudioFormat::U8:
            // 0 becomes -1 and 255 becomes 1. The centre lies between 127 and 128, so no input
            // gives exactly 0.
            return convert_each<std::uint8_t>(
                bytes, [](std::uint8_t x) { return (static_cast<float>(x) - 127.5f) / 127.5f; });
        case AudioFormat::U16:
            return convert_each<std::uint16_t>(bytes, [](std::uint16_t x) {
                return (static_cast<float>(x) - 32767.5f) / 32767.5f;
            });
        case AudioFormat::U32:
            return convert_each<std::uint32_t>(bytes, [](std::uint32_t x) {
                // 2147483648 becomes 0. The largest inputs round up to 2^32 as floats and give
                // exactly 1.
                return (static_cast<float>(x) + -2147483648.0f) * INV_2_POW_31;
            });
        case AudioFormat::S8:
            // -128 gives about -1.008, so callers must accept values slightly below -1.
            return convert_each<std::int8_t>(
                bytes, [](std::int8_t x) { return static_cast<float>(x) / 127.0f; });
        case AudioFormat::S16:
            return convert_each<std::int16_t>(
                bytes, [](std::int16_t x) { return static_cast<float>(x) / 32767.0f; });
        case AudioFormat::S32:
            return convert_each<std::int32_t>(
                bytes, [](std::int32_t x) { return static_cast<float>(x) * INV_2_POW_31; });
        case AudioFormat::F32:
            return convert_each<float>(bytes, [](float x) { return x; });
        case AudioFormat::F16:
            break;
    }
    return fail(EngineError::unsupported_format(format));
}

}  // namespace razuvod::engine
