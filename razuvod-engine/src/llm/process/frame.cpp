/*
 * Moves length-prefixed frames over a stream or out of a byte span. Both sources share
 * read_frame_with, which sees only a callback that fills a buffer or reports the end, so limits
 * and errors are the same for each. whole then strips the optional layer for callers that never
 * skip. Writing is separate and sends the length and the payload as two writes, so two threads
 * must not write frames to one stream at the same time.
 */
#include "llm/process/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine::llm::process {
namespace {

constexpr StaticText SERVER_IS_STOPPED("Server is stopped");

ErrorStack end_of_stream(Location where) {
    return ErrorStack::create_no_display(
        IoError(std::make_error_code(std::errc::connection_aborted), "unexpected end of stream"),
        where);
}

// Puts the LLMDisconnected error on top of the cause, which stays in the stack below it.
ErrorStack disconnected(ErrorStack cause, Location where) {
    return std::move(cause).add_error(EngineError::llm_disconnected(SERVER_IS_STOPPED), where);
}

// Fills the buffer. Ok(false) when the stream ended first.
Result<bool> read_exact(LocalStream& stream, std::span<std::uint8_t> buffer) {
    std::size_t held = 0;
    // One read may return fewer bytes than asked, so the loop goes on from where the last one
    // stopped. An empty buffer gives true without touching the stream, which is how a frame of
    // length 0 succeeds.
    while (held < buffer.size()) {
        const std::size_t got = RZ_TRY(stream.read_some(buffer.subspan(held)));
        // An end after some bytes gives the same false as an end before the first, so a cut-off
        // frame is not told apart from a closed stream here.
        if (got == 0) {
            return false;
        }
        held += got;
    }
    return true;
}

// Reads one frame through `read_exact(buffer)`, which fills the buffer or gives Ok(false) at
// the end of the bytes. A frame longer than `cap` is refused, or with `skip_oversized` read in
// pieces and dropped (nothing then).
template <class ReadExact>
Result<std::optional<std::vector<std::uint8_t>>> read_frame_with(ReadExact read_exact,
                                                                 std::size_t cap,
                                                                 bool skip_oversized = false) {
    const Location here = std::source_location::current();
    std::array<std::uint8_t, 4> length_bytes{};
    auto length_read = read_exact(std::span<std::uint8_t>(length_bytes));
    if (!length_read) {
        return std::unexpected(disconnected(std::move(length_read.error()), here));
    }
    if (!*length_read) {
        return std::unexpected(disconnected(disconnected(end_of_stream(here), here), here));
    }
    // The most significant byte comes first: 00 01 00 00 gives 65536. Each byte is widened to 32
    // unsigned bits before the shift, since it would otherwise be promoted to a signed int.
    const std::uint32_t length = (std::uint32_t{length_bytes[0]} << 24) |
                                 (std::uint32_t{length_bytes[1]} << 16) |
                                 (std::uint32_t{length_bytes[2]} << 8) | length_bytes[3];
    // Refusing leaves the payload unread, so the source is no longer at a frame boundary and the
    // next read would take payload bytes for a length.
    if (length > cap && !skip_oversized) {
        return fail(EngineError::llm_invalid_payload(
            fmt::format("Frame length {} exceeds the limit of {} bytes", length, cap)));
    }
    if (length > cap) {
        std::array<std::uint8_t, 65536> piece{};
        // The fixed buffer keeps memory use independent of the announced length. A length of
        // 150000 is read as 65536, 65536 and 18928 bytes.
        for (std::size_t left = length; left > 0;) {
            const std::size_t count = std::min(left, piece.size());
            if (!RZ_TRY(read_exact(std::span<std::uint8_t>(piece.data(), count)))) {
                return std::unexpected(disconnected(end_of_stream(here), here));
            }
            left -= count;
        }
        return std::nullopt;
    }
    std::vector<std::uint8_t> payload(length);
    // A read failure here is passed on as it came, without the LLMDisconnected layer that a
    // failure in the length gets; only an end of the bytes is wrapped.
    if (!RZ_TRY(read_exact(std::span<std::uint8_t>(payload)))) {
        return std::unexpected(disconnected(end_of_stream(here), here));
    }
    return payload;
}

// The payload of a frame read without skipping, which is always there; the error as it came.
Result<std::vector<std::uint8_t>> whole(Result<std::optional<std::vector<std::uint8_t>>> frame) {
    if (!frame) {
        return std::unexpected(std::move(frame.error()));
    }
    // The inner optional is dereferenced unchecked, so this must not be given a frame read with
    // skip_oversized.
    return std::move(**frame);
}

}  // namespace

Result<std::vector<std::uint8_t>> read_frame(LocalStream& stream, std::size_t cap) {
    return whole(read_frame_with(
        [&stream](std::span<std::uint8_t> buffer) { return read_exact(stream, buffer); }, cap));
}

Result<std::optional<std::vector<std::uint8_t>>> read_frame_or_skip(LocalStream& stream,
                                                                    std::size_t cap) {
    return read_frame_with(
        [&stream](std::span<std::uint8_t> buffer) { return read_exact(stream, buffer); }, cap,
        true);
}

Result<std::vector<std::uint8_t>> take_frame(std::span<const std::uint8_t>& bytes,
                                             std::size_t cap) {
    return whole(read_frame_with(
        [&bytes](std::span<std::uint8_t> buffer) -> Result<bool> {
            // Takes what is there, even when that is too little, and moves the caller's span past
            // it; a short count then reports the end.
            const std::size_t count = std::min(buffer.size(), bytes.size());
            std::copy_n(bytes.begin(), count, buffer.begin());
            bytes = bytes.subspan(count);
            return count == buffer.size();
        },
        cap));
}

Result<void> write_frame(LocalStream& stream, std::span<const std::uint8_t> payload,
                         std::size_t cap, std::string_view too_large_text) {
    // The second test matters when a cap exceeds 32 bits: the size must fit the 4-byte length or
    // the cast below would cut it.
    if (payload.size() > cap || payload.size() > UINT32_MAX) {
        return fail(EngineError::llm_invalid_payload(
            fmt::format(fmt::runtime(too_large_text), payload.size())));
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    // A size of 300 is sent as 00 00 01 2C, the order in which read_frame_with puts it together.
    const std::array<std::uint8_t, 4> length_bytes{
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    RZ_TRY(stream.write_all(length_bytes));
    RZ_TRY(stream.write_all(payload));
    return {};
}

}  // namespace razuvod::engine::llm::process
