/*
 * Prints and compares recorded source locations, with the stream operator going through the same
 * text form.
 */
#include "error_stack/location.hpp"

#include <cstring>
#include <ostream>

namespace razuvod {

void Location::write(std::string& out) const {
    out += file;
    out += ':';
    out += std::to_string(line);
    out += ':';
    out += std::to_string(column);
}

std::string Location::to_string() const {
    std::string out;
    write(out);
    return out;
}

bool operator==(const Location& a, const Location& b) noexcept {
    // File names are compared by content because equal paths may sit at different addresses; the
    // cheap integer checks run first.
    return a.line == b.line && a.column == b.column && std::strcmp(a.file, b.file) == 0;
}

std::ostream& operator<<(std::ostream& out, const Location& location) {
    return out << location.to_string();
}

}  // namespace razuvod
