/*
 * Picks the service name: the environment's value when it passes both checks, otherwise the
 * built-in one. The built-in text is XORed with a position-dependent mask at compile time and with
 * the same mask again on each call, so both loops have to go through mask_at.
 */
#include "llm/process/service_name.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::process {
namespace {

// The cast keeps the low byte, so the mask wraps: i = 4 gives 0xdf, i = 5 gives 0x104 and thus
// 0x04.
constexpr char mask_at(std::size_t i) {
    return static_cast<char>(0x4b + i * 0x25);
}

// N counts the literal's closing zero, which is left out.
template <std::size_t N>
consteval std::array<char, N - 1> scramble(const char (&text)[N]) {
    std::array<char, N - 1> out{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        out[i] = static_cast<char>(text[i] ^ mask_at(i));
    }
    return out;
}

constexpr auto BUILT_IN = scramble("razuvod-llm-process");
static_assert(BUILT_IN.size() == 19);

}  // namespace

std::string built_in_service_name() {
    std::string name(BUILT_IN.size(), '\0');
    for (std::size_t i = 0; i < BUILT_IN.size(); ++i) {
        name[i] = static_cast<char>(BUILT_IN[i] ^ mask_at(i));
    }
    return name;
}

std::string service_name() {
    const char* value = std::getenv("RAZUVOD_LLM_PROCESS_SERVICE_NAME");
    if (value != nullptr) {
        const std::string_view text(value);
        if (utf8::is_valid(text) && !is_blank_service_name(text)) {
            return std::string(text);
        }
    }
    return built_in_service_name();
}

}  // namespace razuvod::engine::llm::process
