#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error_stack/result.hpp"
#include "llm/process/bare.hpp"
#include "llm/process/local_stream.hpp"

// Frames of the worker protocol: a 4-byte big-endian payload length, then one BARE payload.
// Every socket has its own cap on the length, checked before anything is allocated or written.
namespace razuvod::engine::llm::process {

inline constexpr std::size_t REQUEST_FRAME_CAP = std::size_t{256} << 20;  // images ride along
inline constexpr std::size_t REPLY_FRAME_CAP = std::size_t{16} << 20;
inline constexpr std::size_t LOG_FRAME_CAP = std::size_t{1} << 20;
inline constexpr std::size_t CANCEL_FRAME_CAP = 64;

inline constexpr std::string_view REQUEST_TOO_LARGE = "Request data is too large: {} bytes";
inline constexpr std::string_view RESPONSE_TOO_LARGE = "Response data is too large: {} bytes";
inline constexpr std::string_view LOG_RECORD_TOO_LARGE = "log record too large";

// Reads one frame's payload. End of stream and every failure to read the length are
// LLMDisconnected "Server is stopped"; a length above `cap` is LLMInvalidPayload.
Result<std::vector<std::uint8_t>> read_frame(LocalStream& stream, std::size_t cap);

// Reads one frame's payload as read_frame does, except that a frame longer than `cap` is read in
// pieces and dropped, giving nothing, so the stream stays at a frame boundary.
Result<std::optional<std::vector<std::uint8_t>>> read_frame_or_skip(LocalStream& stream,
                                                                    std::size_t cap);

// Reads one frame's payload from the front of `bytes` as read_frame reads it from a stream (the
// end of the bytes stands for the end of the stream), and drops what it read from `bytes`.
Result<std::vector<std::uint8_t>> take_frame(std::span<const std::uint8_t>& bytes,
                                             std::size_t cap);

// Writes one frame. A payload above `cap` is refused with LLMInvalidPayload carrying
// `too_large_text` ("{}" stands for the size in bytes) and nothing is written.
Result<void> write_frame(LocalStream& stream, std::span<const std::uint8_t> payload,
                         std::size_t cap, std::string_view too_large_text);

// Reads one frame and decodes a T from it (T::decode(bare::Reader&)); bytes after the value
// are ignored.
template <class T>
Result<T> read_binary_from_stream(LocalStream& stream, std::size_t cap) {
    const std::vector<std::uint8_t> payload = RZ_TRY(read_frame(stream, cap));
    bare::Reader reader(payload);
    return RZ_TRY(T::decode(reader));
}

// Encodes the value (value.encode(bare::Writer&), which may return Result<void>) and writes it
// as one frame; a value that cannot be encoded is refused and nothing is written.
template <class T>
Result<void> write_binary_to_stream(LocalStream& stream, const T& value, std::size_t cap,
                                    std::string_view too_large_text) {
    bare::Writer writer;
    if constexpr (std::is_same_v<decltype(value.encode(writer)), Result<void>>) {
        RZ_TRY(value.encode(writer));
    } else {
        value.encode(writer);
    }
    return write_frame(stream, writer.bytes(), cap, too_large_text);
}

}  // namespace razuvod::engine::llm::process
