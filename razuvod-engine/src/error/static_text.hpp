#pragma once

#include <cstddef>
#include <string_view>

namespace razuvod::engine {

// A text fixed when the program is built: copying copies the reference, nothing is ever freed.
// Made only from constants (a string literal, a constexpr string_view), so it cannot dangle.
class StaticText {
  public:
    template <std::size_t N>
    consteval StaticText(const char (&text)[N])  // NOLINT(google-explicit-constructor)
        : text_(text, N - 1) {}
    consteval explicit StaticText(std::string_view text) : text_(text) {}

    constexpr std::string_view view() const noexcept { return text_; }
    constexpr operator std::string_view() const noexcept {  // NOLINT(google-explicit-constructor)
        return text_;
    }

    friend constexpr bool operator==(StaticText a, StaticText b) noexcept {
        return a.text_ == b.text_;
    }

  private:
    std::string_view text_;
};

}  // namespace razuvod::engine
