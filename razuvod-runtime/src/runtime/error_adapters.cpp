/*
 * Appends the runtime's errors to the caller's string, keeping what is already there. Join, reply
 * and receive errors reuse the runtime's own wording.
 */
#include "runtime/error_adapters.hpp"

namespace razuvod::rt {

void TaskJoinError::write_text(std::string& out) const {
    out += error_.text();
}

void TaskJoinError::write_debug(std::string& out) const {
    out += error_.debug();
}

void ReplyChannelClosed::write_text(std::string& out) const {
    out += OneshotRecvError::text();
}

void ReplyChannelClosed::write_debug(std::string& out) const {
    out += OneshotRecvError::debug();
}

void ChannelSendError::write_text(std::string& out) const {
    // Spelled out here because the runtime's send errors are templates over the item type, which
    // this class does not know.
    out += kind_ == Kind::Full ? "channel full" : "channel closed";
}

void ChannelSendError::write_debug(std::string& out) const {
    out += kind_ == Kind::Full ? "SendError::Full" : "SendError::Closed";
}

void ChannelRecvError::write_text(std::string& out) const {
    out += RecvError::text();
}

void ChannelRecvError::write_debug(std::string& out) const {
    out += RecvError::debug();
}

}  // namespace razuvod::rt
