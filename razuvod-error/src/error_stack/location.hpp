#pragma once

#include <cstdint>
#include <iosfwd>
#include <source_location>
#include <string>

namespace razuvod {

// A source location recorded by an error stack. Operations take it as a defaulted parameter
// (`Location where = std::source_location::current()`), so it is always the caller's site.
struct Location {
    const char* file = "";  // as the build recorded it; static storage, never freed
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    constexpr Location() = default;
    constexpr Location(const char* file_name, std::uint32_t line_number,
                       std::uint32_t column_number) noexcept
        : file(file_name), line(line_number), column(column_number) {}
    // Implicit on purpose: a defaulted `std::source_location::current()` argument becomes a
    // Location.
    constexpr Location(const std::source_location& at) noexcept
        : file(at.file_name()), line(at.line()), column(at.column()) {}

    // "{file}:{line}:{column}"
    void write(std::string& out) const;
    std::string to_string() const;

    friend bool operator==(const Location& a, const Location& b) noexcept;
};

// Writes the text form.
std::ostream& operator<<(std::ostream& out, const Location& location);

}  // namespace razuvod
