/*
 * Tests length-prefixed framing over a connected stream pair, with one end playing the peer.
 * Reading tests send hand-built bytes and check the decoded Note or the error stack, while writing
 * tests inspect the raw bytes or the error. Failures fall into separate kinds that the tests keep
 * apart: a closed stream, an undecodable payload, a size above the cap and a failed write.
 */
#include "llm/process/frame.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"
#include "runtime/spawn.hpp"
#include "socket_pair.hpp"

namespace razuvod::engine::llm::process {
namespace {

using testing::send_raw;
using testing::StreamPair;
using Bytes = std::vector<std::uint8_t>;

// A two-variant message with a text, enough to show framing and decoding.
struct Note {
    std::uint32_t kind = 0;
    std::string text;

    static Result<Note> decode(bare::Reader& reader) {
        Note note;
        // Accepts indices 0 and 1 only; the fields follow in wire order, so the text must be read
        // after the index.
        note.kind = RZ_TRY(reader.variant(2));
        note.text = RZ_TRY(reader.string());
        return note;
    }
    void encode(bare::Writer& writer) const {
        writer.uint(kind);
        writer.string(text);
    }
};

// Puts a four-byte big-endian length before the payload, so two bytes 01 02 become 00 00 00 02 01
// 02. Building it by hand keeps the reading tests independent of write_frame.
Bytes frame_of(const Bytes& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    Bytes frame{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    for (std::uint8_t byte : payload) {
        frame.push_back(byte);
    }
    return frame;
}

bool is_server_is_stopped(const ErrorStack& stack) {
    const EngineError* root = root_engine_error(stack);
    return root != nullptr && root->kind() == EngineError::Kind::LLMDisconnected &&
           root->text() == "Server is stopped";
}

TEST(Frame, AssemblesAFrameArrivingOneByteAtATime) {
    auto [reader, writer] = StreamPair::make();
    const Bytes frame = frame_of({0x01, 0x02, 'h', 'i'});
    // The thread borrows writer by reference, so the stream must outlive it, while the frame is
    // copied.
    auto trickle = rt::spawn("trickle", [&writer = writer, frame] {
        for (std::uint8_t byte : frame) {
            // Eight separate sends split both the length and the payload, so the reader has to
            // keep going after short reads.
            send_raw(writer, {byte});
        }
    });
    auto note = read_binary_from_stream<Note>(reader, LOG_FRAME_CAP);
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->kind, 1u);
    EXPECT_EQ(note->text, "hi");
    ASSERT_TRUE(trickle.join());
}

TEST(Frame, IgnoresTrailingBytesAndReadsTheNextFrame) {
    auto [reader, writer] = StreamPair::make();
    // The length is 5 but the Note ends after three bytes. The two 0xFF bytes belong to this frame
    // and must be consumed with it, or the next read would take them for a length.
    send_raw(writer, frame_of({0x00, 0x01, 'a', 0xFF, 0xFF}));
    send_raw(writer, frame_of({0x01, 0x01, 'b'}));
    auto first = read_binary_from_stream<Note>(reader, LOG_FRAME_CAP);
    auto second = read_binary_from_stream<Note>(reader, LOG_FRAME_CAP);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text, "a");
    EXPECT_EQ(second->text, "b");
}

// The peer sends these bytes and closes; the read must say the server is stopped.
struct EndOfStreamCase {
    const char* name;
    Bytes sent;
    // True when the stream ends before all four length bytes have arrived, which adds one more
    // level to the expected error stack.
    bool inside_length;
};

class FrameEndOfStream : public ::testing::TestWithParam<EndOfStreamCase> {};

TEST_P(FrameEndOfStream, IsServerIsStoppedWithTheEndOfStreamAsCause) {
    const EndOfStreamCase& c = GetParam();
    auto [reader, writer] = StreamPair::make();
    // Bytes already sent stay readable after the peer closes, so the reader gets them first and
    // then the end of stream.
    send_raw(writer, c.sent);
    { LocalStream closed = std::move(writer); }

    auto read = read_frame(reader, LOG_FRAME_CAP);
    ASSERT_FALSE(read);
    ASSERT_TRUE(is_server_is_stopped(read.error())) << read.error().debug_string();
    const ErrorStack* cause = read.error().next();
    ASSERT_NE(cause, nullptr);
    // Ending inside the payload gives stopped, then IoError; ending inside the length gives
    // stopped, stopped, then IoError.
    if (c.inside_length) {
        // A second "Server is stopped" carries the end of stream.
        ASSERT_TRUE(is_server_is_stopped(*cause));
        cause = cause->next();
        ASSERT_NE(cause, nullptr);
    }
    EXPECT_TRUE(cause->error().is<IoError>());
    EXPECT_FALSE(cause->display());
}

// The last case announces four payload bytes and delivers two. Names become part of the test name,
// so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FrameEndOfStream,
                         ::testing::Values(EndOfStreamCase{"nothing_sent", {}, true},
                                           EndOfStreamCase{"two_length_bytes", {0, 0}, true},
                                           EndOfStreamCase{
                                               "half_a_payload", {0, 0, 0, 4, 1, 2}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Frame, UndecodablePayloadsAreDecodeErrorsNotDisconnects) {
    // In the second payload the fifth byte contributes 0x10 << 28, which is 2^32. Cut to 32 bits
    // that would be 0, a valid variant, and the final 0x00 would pass as an empty text, so the
    // range check must come before any narrowing.
    const Bytes payloads[] = {
        {},                                    // length 0
        {0x80, 0x80, 0x80, 0x80, 0x10, 0x00},  // variant index 2^32
        {0x02, 0x00},                          // one past the last variant
    };
    for (const Bytes& payload : payloads) {
        auto [reader, writer] = StreamPair::make();
        send_raw(writer, frame_of(payload));
        auto note = read_binary_from_stream<Note>(reader, LOG_FRAME_CAP);
        ASSERT_FALSE(note);
        EXPECT_TRUE(note.error().error().is<bare::DecodeError>()) << note.error();
    }
}

TEST(Frame, LengthAboveTheCapIsRefusedBeforeReadingThePayload) {
    auto [reader, writer] = StreamPair::make();
    // No payload follows and the writer stays open, so a reader that tried to fetch the payload
    // first would block here instead of failing.
    send_raw(writer, {0xFF, 0xFF, 0xFF, 0xFF});
    auto read = read_frame(reader, REQUEST_FRAME_CAP);
    ASSERT_FALSE(read);
    EXPECT_TRUE(root_is(read.error(), EngineError::Kind::LLMInvalidPayload)) << read.error();
}

TEST(Frame, WritesTheReferenceFramesByteForByte) {
    auto [reader, writer] = StreamPair::make();
    // Ping, then Ok(Finished(Length)) of a stream.
    ASSERT_TRUE(write_frame(writer, Bytes{0x00}, REQUEST_FRAME_CAP, REQUEST_TOO_LARGE));
    ASSERT_TRUE(write_frame(writer, Bytes{0x00, 0x05, 0x02}, REPLY_FRAME_CAP, RESPONSE_TOO_LARGE));
    // Twelve bytes are the two frames together, 4 + 1 and 4 + 3. They are taken straight from the
    // socket so that read_frame cannot hide a wrong prefix.
    Bytes got(12);
    ASSERT_EQ(::recv(reader.fd(), got.data(), got.size(), MSG_WAITALL), 12);
    EXPECT_EQ(got, (Bytes{0, 0, 0, 1, 0x00, 0, 0, 0, 3, 0x00, 0x05, 0x02}));
}

TEST(Frame, WriterRefusesAPayloadAboveTheCapAndWritesNothing) {
    auto [reader, writer] = StreamPair::make();
    // One byte over the cap is the smallest refused size; the 65 in the message puts
    // CANCEL_FRAME_CAP at 64.
    auto written =
        write_frame(writer, Bytes(CANCEL_FRAME_CAP + 1), CANCEL_FRAME_CAP, REQUEST_TOO_LARGE);
    ASSERT_FALSE(written);
    EXPECT_TRUE(root_is(written.error(), EngineError::Kind::LLMInvalidPayload));
    EXPECT_NE(written.error().to_string().find("Request data is too large: 65 bytes"),
              std::string::npos);

    auto log_written =
        write_frame(writer, Bytes(LOG_FRAME_CAP + 1), LOG_FRAME_CAP, LOG_RECORD_TOO_LARGE);
    ASSERT_FALSE(log_written);
    EXPECT_NE(log_written.error().to_string().find("log record too large"), std::string::npos);

    { LocalStream closed = std::move(writer); }
    // With the writer closed, a whole frame left behind by the first refused write would be found
    // here instead of the end of stream.
    auto read = read_frame(reader, LOG_FRAME_CAP);
    ASSERT_FALSE(read);
    EXPECT_TRUE(is_server_is_stopped(read.error()));
}

// Writing to a closed peer raises SIGPIPE by default, which would end the test process before the
// checks. The IoError is on top of the stack here, not beneath a stopped-server error as it is
// when reading.
TEST(Frame, WriteToAClosedPeerFailsWithoutSignal) {
    auto [reader, writer] = StreamPair::make();
    { LocalStream closed = std::move(reader); }
    auto written = write_frame(writer, Bytes{0x00}, REQUEST_FRAME_CAP, REQUEST_TOO_LARGE);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().error().is<IoError>());
}

}  // namespace
}  // namespace razuvod::engine::llm::process
