#pragma once

// The model hub's two requests, over libcurl: a HEAD for the length and a GET whose body is
// handed over piece by piece. Redirects are followed (http and https only), TLS peers and host
// names are verified, and a transfer that receives nothing for the stall time ends with the
// client's error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error/http_error.hpp"

namespace razuvod::app::model {

// What the download reads of the final reply's head.
struct ReplyHead {
    long status = 0;
    // Content-Length when it is visible ASCII and an unsigned 64-bit decimal ("+" allowed).
    std::optional<std::uint64_t> content_length;
    // The first byte of a Content-Range "bytes {first}-{last}/{total}".
    std::optional<std::uint64_t> content_range_start;

    bool successful() const { return status >= 200 && status <= 299; }
};

struct TransferLimits {
    // A transfer that receives no byte for this long ends.
    std::chrono::seconds stall_timeout{60};
};

// Receives a GET's body. Each call may stop the transfer by answering false.
class BodyReceiver {
  public:
    virtual ~BodyReceiver() = default;
    // The final reply's head, once: before the first piece, or at the end of an empty body.
    virtual bool begin(const ReplyHead& head) = 0;
    // The next piece of the body.
    virtual bool receive(std::string_view piece) = 0;
    // Asked at least once a second while the transfer waits for data.
    virtual bool keep_going() = 0;
};

// HEAD `url`: the final reply's head, or the client's error.
std::expected<ReplyHead, engine::HttpError> request_head(const std::string& url,
                                                         const TransferLimits& limits);

// GET `url`, from byte `range_start` on when it is above 0 (a Range request, which the server
// may ignore). Succeeds when the whole body arrived; the client's error otherwise, also when
// the receiver stopped the transfer or the body was shorter than its Content-Length.
std::expected<void, engine::HttpError> request_body(const std::string& url,
                                                    std::uint64_t range_start,
                                                    BodyReceiver& receiver,
                                                    const TransferLimits& limits);

// The value of a Content-Length header, under the rule of ReplyHead::content_length.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace razuvod::app::model
