#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace razuvod::rt {

// A send that found the receiver gone; the undelivered item travels inside.
template <class T>
class SendError {
  public:
    explicit SendError(T value) : value_(std::move(value)) {}

    T& value() & { return value_; }
    T&& value() && { return std::move(value_); }

    static std::string_view text() { return "channel closed"; }
    static std::string debug() { return "SendError { .. }"; }

  private:
    T value_;
};

// A send that would have had to wait (the queue is full) or found the receiver gone.
template <class T>
class TrySendError {
  public:
    enum class Kind { Full, Closed };

    TrySendError(Kind kind, T value) : kind_(kind), value_(std::move(value)) {}

    bool is_full() const { return kind_ == Kind::Full; }
    bool is_closed() const { return kind_ == Kind::Closed; }

    T& value() & { return value_; }
    T&& value() && { return std::move(value_); }

    std::string_view text() const { return is_full() ? "channel full" : "channel closed"; }
    std::string debug() const { return is_full() ? "Full(..)" : "Closed(..)"; }

  private:
    Kind kind_;
    T value_;
};

// A receive on a queue whose senders are all gone and that holds nothing more.
class RecvError {
  public:
    static std::string_view text() { return "channel closed"; }
    static std::string debug() { return "RecvError"; }
};

// A receive that would have had to wait, or found the queue closed and drained.
class TryRecvError {
  public:
    enum class Kind { Empty, Closed };

    explicit TryRecvError(Kind kind) : kind_(kind) {}

    bool is_empty() const { return kind_ == Kind::Empty; }
    bool is_closed() const { return kind_ == Kind::Closed; }

    std::string_view text() const { return is_empty() ? "channel empty" : "channel closed"; }
    std::string debug() const { return is_empty() ? "Empty" : "Closed"; }

  private:
    Kind kind_;
};

// A time-limited receive that ran out of time, or found the queue closed and drained.
class RecvTimeoutError {
  public:
    enum class Kind { Timeout, Closed };

    explicit RecvTimeoutError(Kind kind) : kind_(kind) {}

    bool is_timeout() const { return kind_ == Kind::Timeout; }
    bool is_closed() const { return kind_ == Kind::Closed; }

    std::string_view text() const {
        return is_timeout() ? "timed out waiting on channel" : "channel closed";
    }
    std::string debug() const { return is_timeout() ? "Timeout" : "Closed"; }

  private:
    Kind kind_;
};

}  // namespace razuvod::rt
