/*
 * Builds, extends, copies and prints error stacks, which form a singly linked list: each stack
 * owns its older cause through next_. The extending operations consume the stack they are called
 * on and return the result by move, so the caller must continue with the returned value. Text and
 * debug output recurse down the same list, newest error first.
 */
#include "error_stack/error_stack.hpp"

#include <ostream>

namespace razuvod {

ErrorStack::ErrorStack(SharedError error, std::shared_ptr<const Backtrace> backtrace,
                       std::vector<Location> callers, bool display) noexcept
    : display_(display),
      callers_(std::move(callers)),
      backtrace_(std::move(backtrace)),
      error_(std::move(error)) {}

Location ErrorStack::conversion_location() noexcept {
    static constexpr Location kHere = std::source_location::current();
    return kHere;
}

ErrorStack ErrorStack::from_root(SharedError error, bool display, Location where) {
    return from_root(std::move(error), Backtrace::capture(), display, where);
}

ErrorStack ErrorStack::from_root(SharedError error, Backtrace backtrace, bool display,
                                 Location where) {
    // Stays null unless frames were captured, which makes the printed forms leave out the
    // backtrace section.
    std::shared_ptr<const Backtrace> kept;
    if (backtrace.status() == Backtrace::Status::Captured) {
        kept = std::make_shared<const Backtrace>(std::move(backtrace));
    }
    return ErrorStack(std::move(error), std::move(kept), {where}, display);
}

ErrorStack ErrorStack::from_foreign(SharedError error, Backtrace backtrace,
                                    std::optional<std::string> context, Location where) {
    // No status check here, so a disabled backtrace is still stored and printed as such.
    ErrorStack stack(std::move(error), std::make_shared<const Backtrace>(std::move(backtrace)),
                     {where}, false);
    if (context) {
        stack.contexts_.emplace();
        stack.contexts_->push_back(std::move(*context));
    }
    return stack;
}

// Copies the cause chain recursively, one new node per stack; only the reference counts of root
// and backtrace grow.
ErrorStack::ErrorStack(const ErrorStack& other)
    : display_(other.display_),
      next_(other.next_ ? std::make_unique<ErrorStack>(*other.next_) : nullptr),
      callers_(other.callers_),
      contexts_(other.contexts_),
      backtrace_(other.backtrace_),
      error_(other.error_) {}

ErrorStack& ErrorStack::operator=(const ErrorStack& other) {
    if (this != &other) {
        // Copying first leaves this stack unchanged if an allocation throws, and keeps the data
        // alive when other is a cause inside this very chain.
        ErrorStack copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ErrorStack ErrorStack::add_shared_error(SharedError error, bool display, Location where) && {
    ErrorStack stack(std::move(error), nullptr, {where}, display);
    // The older stack keeps its own callers, contexts and backtrace; the new head starts without a
    // backtrace.
    stack.next_ = std::make_unique<ErrorStack>(std::move(*this));
    return stack;
}

ErrorStack ErrorStack::add_caller(Location where) && {
    callers_.push_back(where);
    return std::move(*this);
}

ErrorStack ErrorStack::push_context(std::string context, Location where) && {
    if (!contexts_) {
        contexts_.emplace();
    }
    contexts_->push_back(std::move(context));
    callers_.push_back(where);
    return std::move(*this);
}

ErrorStack ErrorStack::chain(ErrorStack other, Location where) && {
    chain_in_place(std::move(other), where);
    return std::move(*this);
}

// Walks to the last stack, recording the location on each one passed. With A caused by B, chaining
// C adds the location to A and B, then makes C the cause of B; C's callers stay as they were.
void ErrorStack::chain_in_place(ErrorStack&& other, Location where) {
    callers_.push_back(where);
    if (next_) {
        next_->chain_in_place(std::move(other), where);
    } else {
        next_ = std::make_unique<ErrorStack>(std::move(other));
    }
}

void ErrorStack::write_text(std::string& out) const {
    error_->write_text(out);
    out += '\n';
    // The cause's text already ends in a line break and one more follows, so A caused by B,
    // without backtraces, gives "A\nCaused by: B\n\n".
    if (next_) {
        out += "Caused by: ";
        next_->write_text(out);
        out += '\n';
    }
    if (backtrace_) {
        out += "Backtrace:\n";
        backtrace_->write_text(out);
        out += '\n';
    }
}

std::string ErrorStack::to_string() const {
    std::string out;
    write_text(out);
    return out;
}

void ErrorStack::write_debug(std::string& out) const {
    error_->write_debug(out);
    out += '\n';
    // Indexes follow the order of recording, so 0 is where the stack was created.
    for (std::size_t i = 0; i < callers_.size(); ++i) {
        out += "    ";
        out += std::to_string(i);
        out += " at: ";
        callers_[i].write(out);
        out += '\n';
    }
    if (next_) {
        out += "Caused by: ";
        next_->write_debug(out);
        out += '\n';
    }
    if (backtrace_) {
        out += "Backtrace:\n";
        backtrace_->write_text(out);
        out += '\n';
    }
}

std::string ErrorStack::debug_string() const {
    std::string out;
    write_debug(out);
    return out;
}

std::ostream& operator<<(std::ostream& out, const ErrorStack& stack) {
    return out << stack.to_string();
}

}  // namespace razuvod
