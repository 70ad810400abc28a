/*
 * Captures the call stack as lines of text and prints them numbered. capture() asks the
 * environment switch first, force_capture() does not; both hand over to one helper that collects
 * addresses, turns them into symbol text and demangles the names. write_text() prints the frames,
 * or a fixed phrase when capture was disabled or unsupported.
 */
#include "error_stack/backtrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace razuvod {
namespace {

constexpr int kMaxFrames = 128;

// backtrace_symbols gives "object(mangled+0x1f) [0x55...]"; the mangled name is demangled in place.
std::string demangle_frame(const char* symbol) {
    std::string text(symbol);
    const auto open = text.find('(');
    // Searched from the bracket on, so a plus in the object's own name, as in libstdc++.so, is not
    // taken for the offset. In "app(_Z3foov+0x1f)" open is 3 and plus is 11, which leaves _Z3foov
    // and gives "app(foo()+0x1f)".
    const auto plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
        return text;
    }
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    // Names that are not mangled C++, such as main, fail here and stay as they are.
    if (status != 0 || !name) {
        return text;
    }
    return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

// Leaves out this file's own frames (this function and the public capture function).
[[gnu::noinline]] Backtrace capture_frames(int skip) {
    void* addresses[kMaxFrames];
    const int count = ::backtrace(addresses, kMaxFrames);
    if (count <= 0) {
        return Backtrace::unsupported();
    }
    // One allocation holds the array and its strings, so only the array is freed. It can be null,
    // and each frame then gets a placeholder.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(addresses, count),
                                                         &std::free);
    std::vector<std::string> frames;
    frames.reserve(static_cast<std::size_t>(count));
    for (int i = skip; i < count; ++i) {
        frames.push_back(symbols ? demangle_frame(symbols.get()[i]) : std::string("<unknown>"));
    }
    return Backtrace::from_frames(std::move(frames));
}

}  // namespace

bool backtrace_switch_enables(const char* value) noexcept {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool backtrace_enabled() {
    // Read once per process: a later change of the variable has no effect.
    static const bool enabled = backtrace_switch_enables(std::getenv("RAZUVOD_BACKTRACE"));
    return enabled;
}

Backtrace Backtrace::capture() {
    if (!backtrace_enabled()) {
        return disabled();
    }
    return capture_frames(2);
}

Backtrace Backtrace::force_capture() {
    return capture_frames(2);
}

void Backtrace::write_text(std::string& out) const {
    switch (status_) {
        case Status::Unsupported:
            out += "unsupported backtrace";
            return;
        case Status::Disabled:
            out += "disabled backtrace";
            return;
        case Status::Captured:
            break;
    }
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        const std::string index = std::to_string(i);
        // Right-aligns the number in four columns; the guard keeps the unsigned subtraction from
        // wrapping for longer numbers.
        if (index.size() < 4) {
            out.append(4 - index.size(), ' ');
        }
        out += index;
        out += ": ";
        out += frames_[i];
    }
}

std::string Backtrace::to_string() const {
    std::string out;
    write_text(out);
    return out;
}

}  // namespace razuvod
