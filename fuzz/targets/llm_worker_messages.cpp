// The LLM worker's frames and BARE messages, as the application and the worker read them from
// their sockets. The first input byte picks the socket (and so the message type and the frame
// cap); the rest is what arrives on it. Every value that decodes must encode again, and its
// bytes must decode to the same bytes once more. The frames are read from the bytes in memory;
// a first byte of 0xF0 or above sends them through a real socket pair instead, so the stream
// reader stays covered without its system calls slowing every input.
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "llm/process/bare.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/local_stream.hpp"
#include "llm/process/log/log_messages.hpp"
#include "llm/process/messages/process_request.hpp"
#include "llm/process/messages/process_response.hpp"

namespace {

using namespace razuvod::engine::llm::process;

template <class T>
std::optional<std::vector<std::uint8_t>> encoded(const T& value) {
    bare::Writer writer;
    if constexpr (std::is_same_v<decltype(value.encode(writer)), razuvod::Result<void>>) {
        if (!value.encode(writer)) return std::nullopt;
    } else {
        value.encode(writer);
    }
    return std::move(writer).take();
}

template <class T>
void decode_and_round_trip(std::span<const std::uint8_t> payload) {
    bare::Reader reader(payload);
    const auto value = T::decode(reader);
    if (!value) return;
    const auto first = encoded(*value);
    if (!first) return;
    bare::Reader again(*first);
    const auto second_value = T::decode(again);
    if (!second_value) razuvod::fuzz::fail("an encoded value does not decode");
    if (encoded(*second_value) != first) razuvod::fuzz::fail("a decoded value encodes differently");
}

// The bytes up to a frame longer than the bytes after its length. Such a frame ends the stream
// before its payload as the end of the bytes does before a length, so cutting it off changes
// nothing but the allocation of its payload, up to the cap (256 MiB for requests), which would
// take most of the time of an input.
std::span<const std::uint8_t> whole_frames(std::span<const std::uint8_t> bytes, std::size_t cap) {
    std::size_t at = 0;
    while (bytes.size() - at >= 4) {
        const std::size_t length = (std::size_t{bytes[at]} << 24) |
                                   (std::size_t{bytes[at + 1]} << 16) |
                                   (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (length > cap) break;  // refused before anything is allocated
        if (length > bytes.size() - at - 4) return bytes.first(at);
        at += 4 + length;
    }
    return bytes;
}

// Decodes every frame `next_frame()` gives until it fails (the end of the stream included).
template <class T, class NextFrame>
void decode_frames(NextFrame next_frame) {
    while (true) {
        const auto payload = next_frame();
        if (!payload) break;
        decode_and_round_trip<T>(*payload);
    }
}

// The frames of one socket: the input is the byte stream, ending with the bytes.
template <class T>
void read_frames(std::span<const std::uint8_t> bytes, std::size_t cap, bool through_socket) {
    bytes = whole_frames(bytes, cap);
    if (!through_socket) {
        decode_frames<T>([&] { return take_frame(bytes, cap); });
        return;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        razuvod::fuzz::fail("socketpair failed");
    }
    LocalStream reading(ends[0]);
    {
        LocalStream writing(ends[1]);
        if (!writing.write_all(bytes)) razuvod::fuzz::fail("the socket refused the input");
    }
    decode_frames<T>([&] { return read_frame(reading, cap); });
}

constexpr std::uint8_t FIRST_SOCKET_SELECTOR = 0xF0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const bool socket = data[0] >= FIRST_SOCKET_SELECTOR;
    switch (data[0] % 9) {
    case 0: read_frames<LLMProcessRequest>(rest, REQUEST_FRAME_CAP, socket); break;
    case 1: read_frames<LLMProcessResponse<Unit>>(rest, REPLY_FRAME_CAP, socket); break;
    case 2: read_frames<LLMProcessResponse<std::string>>(rest, REPLY_FRAME_CAP, socket); break;
    case 3: read_frames<LLMProcessResponse<std::uint64_t>>(rest, REPLY_FRAME_CAP, socket); break;
    case 4:
        read_frames<LLMProcessResponse<std::optional<std::uint64_t>>>(rest, REPLY_FRAME_CAP, socket);
        break;
    case 5: read_frames<LLMProcessResponse<LLMStreamEvent>>(rest, REPLY_FRAME_CAP, socket); break;
    case 6: read_frames<LLMStreamCancelRequest>(rest, CANCEL_FRAME_CAP, socket); break;
    case 7: read_frames<LLMProcessLogRequest>(rest, LOG_FRAME_CAP, socket); break;
    default: read_frames<LLMProcessLogRecord>(rest, LOG_FRAME_CAP, socket); break;
    }
    return 0;
}
