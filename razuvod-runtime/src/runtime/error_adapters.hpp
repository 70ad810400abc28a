#pragma once

// The runtime's errors as error objects, so to_error_stack takes them in:
//   auto joined = handle.join();
//   if (!joined) return std::unexpected(razuvod::to_error_stack(std::move(joined).error()));
// Built as the separate library razuvod_runtime_errors, so the runtime itself does not depend
// on the error stack.

#include <string>

#include "error_stack/error_object.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/channel_error.hpp"
#include "runtime/join_error.hpp"
#include "runtime/oneshot.hpp"

namespace razuvod::rt {

// A task that could not be joined: it panicked or was cancelled. Its text form is the join
// error's, so the application's own join kind reads "Task join failed: " followed by it.
class TaskJoinError final : public ErrorObject {
  public:
    explicit TaskJoinError(JoinError error) : error_(std::move(error)) {}

    const JoinError& join_error() const noexcept { return error_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    JoinError error_;
};

// A one-shot reply whose sender was dropped unanswered: "reply channel closed".
class ReplyChannelClosed final : public ErrorObject {
  public:
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;
};

// A send into a queue whose receiver is gone ("channel closed"), or, for a send that must not
// wait, a full queue ("channel full"). The undelivered item is not kept: it is released when
// the error is taken in.
class ChannelSendError final : public ErrorObject {
  public:
    enum class Kind { Closed, Full };

    explicit ChannelSendError(Kind kind) : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
};

// A waiting receive on a queue whose senders are all gone: "channel closed".
class ChannelRecvError final : public ErrorObject {
  public:
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;
};

}  // namespace razuvod::rt

namespace razuvod {

template <>
struct ErrorAdapter<rt::JoinError> {
    static rt::TaskJoinError adapt(rt::JoinError error) {
        return rt::TaskJoinError(std::move(error));
    }
};

template <>
struct ErrorAdapter<rt::OneshotRecvError> {
    static rt::ReplyChannelClosed adapt(rt::OneshotRecvError) { return {}; }
};

template <>
struct ErrorAdapter<rt::RecvError> {
    static rt::ChannelRecvError adapt(rt::RecvError) { return {}; }
};

template <class T>
struct ErrorAdapter<rt::SendError<T>> {
    static rt::ChannelSendError adapt(rt::SendError<T>&&) {
        return rt::ChannelSendError(rt::ChannelSendError::Kind::Closed);
    }
};

template <class T>
struct ErrorAdapter<rt::TrySendError<T>> {
    static rt::ChannelSendError adapt(rt::TrySendError<T>&& error) {
        return rt::ChannelSendError(error.is_full() ? rt::ChannelSendError::Kind::Full
                                                    : rt::ChannelSendError::Kind::Closed);
    }
};

template <class T>
struct ErrorAdapter<rt::BroadcastSendError<T>> {
    static rt::ChannelSendError adapt(rt::BroadcastSendError<T>&&) {
        return rt::ChannelSendError(rt::ChannelSendError::Kind::Closed);
    }
};

}  // namespace razuvod
