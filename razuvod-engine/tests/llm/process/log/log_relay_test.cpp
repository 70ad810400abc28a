/*
 * Tests the relay that carries log records and state reports from a worker to the application over
 * a local socket: the encoding, the turning of a log event into a record, the client's queued
 * writer and the server's reading loop. The relay tests share a fixture with its own runtime
 * folder and a captured log, so service names resolve to fresh sockets and output can be
 * inspected. Both ends run in this process; some tests replace the worker with a raw stream,
 * others the application with a bare listener. Sending and serving go on in the background, so
 * results are checked after a log line, a watch change or the end of the stream.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../temp_dir.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "llm/process/log/log_client.hpp"
#include "llm/process/log/log_messages.hpp"
#include "llm/process/log/log_server.hpp"
#include "llm/process/log/log_target.hpp"
#include "llm/process/log/remote_tracing_layer.hpp"
#include "log/testing/log_capture.hpp"

namespace razuvod::engine::llm::process::log {
namespace {

namespace rzlog = ::razuvod::log;
using Bytes = std::vector<std::uint8_t>;
using testing::ScopedEnv;
using testing::TempDir;

// Builds a state with the given memory figure, a load of 12.5, which a float holds exactly, and an
// empty device list, so that it compares equal after a round trip.
LLMProcessLogState usage_state(std::uint64_t memory) {
    return {LLMProcessResourceUsage{memory, 12.5f, {}}};
}

TEST(LogMessages, RoundTripAndTheUsageLayout) {
    bare::Writer writer;
    usage_state(7).encode(writer);
    // The tag 0x04 comes first, then 7 as eight little-endian bytes, then 12.5f, which is
    // 0x41480000, as 00 00 48 41, and last a zero length for the empty list.
    EXPECT_EQ(writer.bytes(), (Bytes{0x04, 7, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x48, 0x41, 0x00}));

    LLMProcessResourceUsage usage{
        1, 2.0f, {{0, "GPU 0", ggml::Backend::Vulkan, ggml::GGMLDeviceType::DiscreteGpu, 8, 3}}};
    // The record mixes present and absent optional values and has a non-empty field list, so both
    // encodings of an optional are exercised.
    LLMProcessLogRecord record{42, "WARN", "t", "m", "f.cpp", 9, std::nullopt, {{"a", "1"}}};
    for (const LLMProcessLogRequest& request :
         {LLMProcessLogRequest{record}, LLMProcessLogRequest{LLMProcessLogState{usage}},
          LLMProcessLogRequest{LLMProcessLogState{LLMState::Ready}}}) {
        bare::Writer out;
        request.encode(out);
        bare::Reader in(out.bytes());
        auto decoded = LLMProcessLogRequest::decode(in);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->value, request.value);
    }

    // 0x01 selects a state request and 0x05 names no state. Decoding must fail here and not fall
    // back to a default.
    const Bytes unknown_state{0x01, 0x05};
    bare::Reader in(unknown_state);
    EXPECT_FALSE(LLMProcessLogRequest::decode(in));
}

// The message is chosen in this order: the last field named "message", the event's own text, the
// fields joined as "a=1, b=true", and finally "event worker.cpp:17" from the file and line. An
// empty "message" field still counts as the message, so in the last case "n=-2" is not used in its
// place.
TEST(RemoteTracingLayer, BuildsTheRecordsMessageFromMessageFieldsOrMetadata) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string message;
        rzlog::Fields fields;
        std::string expected;
        // Holds the fields that remain as text once those named "message" are taken out.
        Pairs expected_fields;
    };
    const Case cases[] = {
        {"only a message", {}, "only a message", {}},
        {"", {{"a", 1}, {"b", true}}, "a=1, b=true", {{"a", "1"}, {"b", "true"}}},
        {"with a field", {{"count", 3}}, "with a field", {{"count", "3"}}},
        {"", {}, "event worker.cpp:17", {}},
        // A field named "message" is the message, the last one winning, and no field.
        {"own", {{"message", "first"}, {"x", 1.5}, {"message", "last"}}, "last", {{"x", "1.5"}}},
        {"", {{"message", ""}, {"n", -2}}, "", {{"n", "-2"}}},
    };
    for (const Case& c : cases) {
        rzlog::Event event;
        event.level = rzlog::Level::Debug;
        event.target = "worker";
        event.message = c.message;
        event.fields = c.fields;
        event.file = "worker.cpp";
        event.line = 17;
        const LLMProcessLogRecord record = record_of(event);
        EXPECT_EQ(record.message, c.expected);
        // The upper-case spelling matters at the other end, where emit_log_record knows "WARN" but
        // treats "warn" as Info.
        EXPECT_EQ(record.level, "DEBUG");
        EXPECT_EQ(record.fields, c.expected_fields) << c.expected;
        // The pid is that of the process that builds the record, so it identifies the sender after
        // the relay.
        EXPECT_EQ(record.pid, static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(record.target, "worker");
        EXPECT_EQ(record.file, std::optional<std::string>("worker.cpp"));
        EXPECT_EQ(record.line, std::optional<std::uint32_t>(17));
    }
}

// Each broken sequence becomes one U+FFFD, written EF BF BD in UTF-8, whatever its length: the
// lone \x93 gives one, and so do the two bytes \xE3\x81 of an unfinished character. Target,
// message, file, field names and field values all get this treatment.
TEST(RemoteTracingLayer, SendsIllFormedTextAsReplacementCharacters) {
    // The application's reader refuses strings that are not UTF-8, and a frame it cannot read
    // ends the relay.
    for (const bool message_field : {false, true}) {
        rzlog::Event event;
        event.target = "worker\xC3";
        event.message = message_field ? "" : "model \x93name";
        event.fields = {{"path\xFF", "/m/\xE3\x81.gguf"}};
        // The same broken text arrives once as the event's own message and once through a
        // "message" field, so both sources are covered.
        if (message_field) {
            event.fields.emplace_back("message", "model \x93name");
        }
        event.file = "w\x80.cpp";
        const LLMProcessLogRecord record = record_of(event);
        EXPECT_EQ(record.message, "model \xEF\xBF\xBDname");
        EXPECT_EQ(record.target, "worker\xEF\xBF\xBD");
        EXPECT_EQ(record.file, std::optional<std::string>("w\xEF\xBF\xBD.cpp"));
        EXPECT_EQ(record.fields, (std::vector<std::pair<std::string, std::string>>{
                                     {"path\xEF\xBF\xBD", "/m/\xEF\xBF\xBD.gguf"}}));

        // The decoder refuses text that is not UTF-8, so a successful round trip shows that no
        // string in the record was left unrepaired.
        bare::Writer writer;
        LLMProcessLogRequest{record}.encode(writer);
        bare::Reader reader(writer.bytes());
        const auto decoded = LLMProcessLogRequest::decode(reader);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->value, LLMProcessLogRequest{record}.value);
    }
}

// Gives each relay test its own socket folder on top of the captured log, so service names reused
// between tests do not meet on one path.
class LogRelay : public rzlog::testing::LogCaptureTest {
  protected:
    // Must stay ahead of runtime_dir, whose initializer reads this folder's path. Members are
    // destroyed in reverse, so the folder also outlives the variable that points to it.
    TempDir temp;
    ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", temp.path().c_str()};
};

TEST_F(LogRelay, EmitsRecordsAtTheirLevelWithTheRemoteFields) {
    // Level names are matched by case: this "warn" comes out as Info, and only "WARN" below comes
    // out as Warn.
    LLMProcessLogRecord record{42, "warn", "worker::t", "lower-case level", {}, {}, {}, {}};
    emit_log_record(record, "model-a", "svc");
    record.level = "WARN";
    record.message = "upper-case level";
    emit_log_record(record, "model-a", "svc");

    const auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, rzlog::Level::Info);
    EXPECT_EQ(events[1].level, rzlog::Level::Warn);
    // The relayed event carries the relay's own target; the worker's target survives as the
    // "target" field checked below. Optional values the record lacks add no field, which leaves
    // exactly five.
    EXPECT_EQ(events[1].target, TARGET);
    EXPECT_EQ(events[1].message, "upper-case level");
    EXPECT_EQ(events[1].fields,
              (std::vector<std::pair<std::string, std::string>>{{"span", "llm_remote"},
                                                                {"pid", "42"},
                                                                {"model", "model-a"},
                                                                {"service", "svc"},
                                                                {"target", "worker::t"}}));

    // Under an Error threshold a Warn record is discarded, so the count stays at two.
    rzlog::set_filter(rzlog::Filter(rzlog::LevelFilter::Error));
    emit_log_record(record, "model-a", "svc");
    EXPECT_EQ(sink->events().size(), 2u) << "the application's filter applies";
}

TEST_F(LogRelay, RoutesStatesAndEndsWhenTheWorkerGoes) {
    // The first watch receives both kinds of state, the second only the model's state.
    auto [log_state_tx, log_state_rx] = rt::Watch<LLMProcessLogState>({LLMState::NotStarted});
    auto [llm_state_tx, llm_state_rx] = rt::Watch<LLMState>(LLMState::NotStarted);
    auto server =
        LLMProcessLogServer::start("svc-log", "svc", "model-a", log_state_tx, llm_state_tx);
    ASSERT_TRUE(server) << server.error();
    {
        LLMProcessLogClient client("svc-log");
        ASSERT_TRUE(client.send_state_wait({LLMState::Ready}));
        // Waiting for the change keeps the checks from racing the server. Marking the value as
        // seen afterwards matters as well: without it the next changed() could return for the old
        // value, and the has_changed() check below would still be true.
        ASSERT_TRUE(llm_state_rx.changed());
        EXPECT_EQ(llm_state_rx.get_and_mark_seen(), LLMState::Ready);
        ASSERT_TRUE(log_state_rx.changed());
        EXPECT_EQ(log_state_rx.get_and_mark_seen(), (LLMProcessLogState{LLMState::Ready}));

        ASSERT_TRUE(client.send_state_wait(usage_state(99)));
        ASSERT_TRUE(log_state_rx.changed());
        EXPECT_EQ(log_state_rx.get_and_mark_seen(), usage_state(99));
        EXPECT_FALSE(llm_state_rx.has_changed()) << "resource usage leaves the model's state";

        ASSERT_TRUE(client.send_record({7, "INFO", "w", "relayed", {}, {}, {}, {}}));
        // A successful send means only that the record was queued, so the test has to wait for its
        // text to come out of the server.
        sink->wait_for("relayed");
    }
    // The client's last copy is gone: its writer drains, closes the connection and ends, which
    // is the stream's normal end.
    sink->wait_for("LLM log server is shutting down");
    for (const auto& event : sink->events()) {
        EXPECT_LT(event.level, rzlog::Level::Error) << event.message;
    }
}

TEST_F(LogRelay, AConnectionClosedWithinAFrameIsReportedAsABrokenStream) {
    // Frames start with a four-byte big-endian length. The first sample stops halfway through it;
    // the second announces nine bytes and delivers one. Both are expected under the same log text.
    const Bytes torn_frames[] = {{0, 0}, {0, 0, 0, 9, 0x00}};
    // The sink collects lines across passes, so the second pass has to wait for the second
    // shutdown line, or it would be satisfied by the first.
    std::size_t ended = 0;
    for (const Bytes& torn : torn_frames) {
        SCOPED_TRACE(torn.size());
        auto [log_state_tx, log_state_rx] = rt::Watch<LLMProcessLogState>({LLMState::NotStarted});
        auto [llm_state_tx, llm_state_rx] = rt::Watch<LLMState>(LLMState::NotStarted);
        const std::string service = fmt::format("torn-{}-log", torn.size());
        auto server =
            LLMProcessLogServer::start(service, "svc", "model-a", log_state_tx, llm_state_tx);
        ASSERT_TRUE(server) << server.error();
        {
            // The end of this scope closes the connection in the middle of the frame. That has to
            // happen before the wait below, since the server would otherwise keep waiting for the
            // rest.
            auto stream = connect_local(service_name_as_name(service).value());
            ASSERT_TRUE(stream) << stream.error();
            EXPECT_TRUE(stream->write_all(torn));
        }
        sink->wait_for("LLM log server is shutting down", ++ended);
        EXPECT_EQ(sink->count("LLM log server failed to read length"), ended);
    }
}

TEST_F(LogRelay, ARecordOverTheFrameCapIsCutAndTheRecordsAfterItStillGo) {
    const auto path = service_name_as_name("long-log");
    ASSERT_TRUE(path);
    auto listener = LocalListener::bind(*path);
    ASSERT_TRUE(listener);

    // Three-byte characters, so the cut has to fall between two of them.
    std::string long_message;
    // Makes 1,500,000 bytes, well past the cap of 1,048,576.
    for (int i = 0; i < 500000; ++i) {
        long_message += "\u3042";
    }
    // Held in an optional so that reset() can destroy the client, and thereby end the stream,
    // while the listener and the accepted stream live on.
    std::optional<LLMProcessLogClient> client(std::in_place, "long-log");
    // Sent before the accept because the first record starts the writer, and until then there is
    // no connection to accept.
    ASSERT_TRUE(client->send_record({1, "INFO", "w", long_message, {}, {}, {}, {}}));
    auto stream = listener->accept();
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(client->send_record({1, "INFO", "w", "after the long one", {}, {}, {}, {}}));
    // Too large even without its message: dropped.
    ASSERT_TRUE(client->send_record(
        {1, "INFO", "w", "huge fields", {}, {}, {}, {{"f", std::string(LOG_FRAME_CAP, 'f')}}}));
    // The oversized record before this one was also accepted by send_record: its size comes to
    // light in the writer, which drops it with a log line and carries on.
    ASSERT_TRUE(client->send_record({1, "INFO", "w", "after the huge one", {}, {}, {}, {}}));
    ASSERT_TRUE(client->send_state_wait({LLMState::Ready}));
    client.reset();  // the writer drains the queues, then closes the connection

    std::vector<std::string> messages;
    std::vector<LLMProcessLogState> states;
    // Ends at the first read that fails, normally the close after the drain. A frame that could
    // not be decoded would end it too and show up as missing messages below.
    for (;;) {
        auto request = read_binary_from_stream<LLMProcessLogRequest>(*stream, LOG_FRAME_CAP);
        if (!request) {
            break;
        }
        if (const auto* record = std::get_if<LLMProcessLogRecord>(&request->value)) {
            messages.push_back(record->message);
        } else {
            states.push_back(std::get<LLMProcessLogState>(request->value));
        }
    }
    // States are collected apart from records because they may overtake them, so the order between
    // the two kinds is not fixed here.
    EXPECT_EQ(states, (std::vector<LLMProcessLogState>{{LLMState::Ready}}));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], "after the long one");
    EXPECT_EQ(messages[2], "after the huge one");
    const std::string& cut = messages[0];
    // The position of the marker is also the number of message bytes that were kept.
    const std::size_t kept = cut.find("\u2026 [");
    ASSERT_NE(kept, std::string::npos);
    // The cut must use nearly all of the frame; the 100 bytes leave room for the marker and the
    // record's other values.
    EXPECT_GT(kept, LOG_FRAME_CAP - 100);
    EXPECT_EQ(kept % 3, 0u) << "a character was split";
    EXPECT_EQ(cut.substr(0, kept), long_message.substr(0, kept));
    // The marker counts the bytes removed: with 1,048,500 kept, it would read "451500 bytes cut".
    EXPECT_EQ(cut.substr(kept), fmt::format("\u2026 [{} bytes cut]", long_message.size() - kept));
    EXPECT_EQ(sink->count_starting_with("LLM log worker dropped a record too large to send"), 1u);
}

TEST_F(LogRelay, AFrameTheServerCannotReadIsSkippedAndTheFramesAfterItAreRelayed) {
    Bytes oversized{0, 0x10, 0, 1};  // LOG_FRAME_CAP + 1
    // The announced payload has to follow in full, because the server can find the next frame only
    // by skipping exactly that many bytes.
    oversized.resize(oversized.size() + LOG_FRAME_CAP + 1, 'x');
    struct Case {
        std::string name;
        Bytes frame;
        std::string logged;
    };
    // The first frame is well formed, with a length of 2 and two bytes after it, but its payload
    // is no request. The second is refused by its length alone.
    const Case cases[] = {
        {"undecodable",
         {0, 0, 0, 2, 0x07, 0x00},
         "LLM log server skipped a frame it could not decode"},
        {"oversized", oversized, "LLM log server skipped a frame over 1048576 bytes"},
    };
    std::size_t ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [log_state_tx, log_state_rx] = rt::Watch<LLMProcessLogState>({LLMState::NotStarted});
        auto [llm_state_tx, llm_state_rx] = rt::Watch<LLMState>(LLMState::NotStarted);
        const std::string service = c.name + "-log";
        auto server =
            LLMProcessLogServer::start(service, "svc", "model-a", log_state_tx, llm_state_tx);
        ASSERT_TRUE(server) << server.error();
        {
            auto stream = connect_local(service_name_as_name(service).value());
            ASSERT_TRUE(stream) << stream.error();
            const auto record = [](std::string message) {
                return LLMProcessLogRequest{
                    LLMProcessLogRecord{7, "INFO", "w", std::move(message), {}, {}, {}, {}}};
            };
            // One record before the bad frame and one after it: the second arrives only if the
            // server is still aligned with the frame boundaries.
            EXPECT_TRUE(write_binary_to_stream(*stream, record("before " + c.name), LOG_FRAME_CAP,
                                               LOG_RECORD_TOO_LARGE));
            EXPECT_TRUE(stream->write_all(c.frame));
            EXPECT_TRUE(write_binary_to_stream(*stream, record("after " + c.name), LOG_FRAME_CAP,
                                               LOG_RECORD_TOO_LARGE));
            EXPECT_TRUE(write_binary_to_stream(
                *stream, LLMProcessLogRequest{LLMProcessLogState{LLMState::Ready}}, LOG_FRAME_CAP,
                LOG_RECORD_TOO_LARGE));
        }
        // The worker's end closes: the server reads to the end and stops.
        sink->wait_for("LLM log server is shutting down", ++ended);
        EXPECT_EQ(sink->count("before " + c.name), 1u);
        EXPECT_EQ(sink->count("after " + c.name), 1u);
        EXPECT_EQ(sink->count(c.logged), 1u);
        // Needs no wait, because the shutdown line comes after the server has read everything in
        // the stream, this state included.
        EXPECT_EQ(llm_state_rx.get_and_mark_seen(), LLMState::Ready);
    }
}

TEST_F(LogRelay, ClientOnlyFromANonBlankNameAndLayerOnlyOnceSwitchedOn) {
    {
        ScopedEnv unset("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME", nullptr);
        EXPECT_FALSE(LLMProcessLogClient::from_env());
    }
    {
        // Spaces and tabs alone count as no name, just like an unset variable.
        ScopedEnv blank("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME", " \t ");
        EXPECT_FALSE(LLMProcessLogClient::from_env());
    }
    ScopedEnv named("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME", "layer-log");
    auto client = LLMProcessLogClient::from_env();
    ASSERT_TRUE(client);

    const auto path = service_name_as_name("layer-log");
    ASSERT_TRUE(path);
    auto listener = LocalListener::bind(*path);
    ASSERT_TRUE(listener);
    const auto layer = RemoteTracingLayer(*client);
    rzlog::Event event;
    event.message = "before the switch";
    layer->write(event);
    // Until this global flag is set, the layer discards events, so it must still be off when the
    // first event is written.
    REMOTE_LOG_FORWARDING_ENABLED = true;
    event.message = "after the switch";
    layer->write(event);

    auto stream = listener->accept();
    ASSERT_TRUE(stream);
    // The stream keeps order, so had the first event been sent, its message would be the one read
    // here.
    auto request = read_binary_from_stream<LLMProcessLogRequest>(*stream, LOG_FRAME_CAP);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(std::get<LLMProcessLogRecord>(request->value).message, "after the switch");
}

TEST_F(LogRelay, SlowReaderLosesRecordsButNoStateAndStatesGoFirst) {
    const auto path = service_name_as_name("slow-log");
    ASSERT_TRUE(path);
    auto listener = LocalListener::bind(*path);
    ASSERT_TRUE(listener);

    // A thousand records of about 4,000 bytes come to some 4 MB, far more than the socket and the
    // queue can hold while nobody reads.
    constexpr int RECORDS = 1000;
    constexpr int STATES = 5;
    const LLMProcessLogRecord big{1, "INFO", "w", std::string(4000, 'r'), {}, {}, {}, {}};
    std::optional<LLMProcessLogClient> client(std::in_place, "slow-log");
    ASSERT_TRUE(client->send_record(big));  // starts the writer
    auto stream = listener->accept();
    ASSERT_TRUE(stream) << stream.error();

    // The socket's buffer holds a few dozen of these; the queue 100 more; the rest is lost.
    int accepted = 1;
    for (int i = 1; i < RECORDS; ++i) {
        // A full queue makes send_record fail at once instead of waiting, so the loop finishes
        // although nothing is being read.
        accepted += client->send_record(big).has_value() ? 1 : 0;
    }
    for (int i = 0; i < STATES; ++i) {
        // The number placed in the memory figure identifies each state, so that both loss and
        // reordering would show below.
        ASSERT_TRUE(client->send_state_wait(usage_state(static_cast<std::uint64_t>(i))));
    }
    client.reset();  // the writer drains the queues, then closes the connection

    std::vector<char> order;  // 'r' record, 's' state
    std::vector<std::uint64_t> states;
    for (;;) {
        auto request = read_binary_from_stream<LLMProcessLogRequest>(*stream, LOG_FRAME_CAP);
        if (!request) {
            break;
        }
        if (const auto* state = std::get_if<LLMProcessLogState>(&request->value)) {
            order.push_back('s');
            states.push_back(std::get<LLMProcessResourceUsage>(state->value).cpu_memory_used);
        } else {
            order.push_back('r');
        }
    }
    EXPECT_LT(accepted, RECORDS);
    // Records are lost only at the queue's entrance: each one that was accepted has to arrive.
    EXPECT_EQ(std::count(order.begin(), order.end(), 'r'), accepted);
    EXPECT_EQ(states, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    const std::string sequence(order.begin(), order.end());
    const auto first_state = sequence.find('s');
    ASSERT_NE(first_state, std::string::npos);
    EXPECT_EQ(sequence.substr(first_state, STATES), std::string(STATES, 's'))
        << "states waiting together go out together";
    // With the five states following the records already on their way, the sequence looks like
    // "rrr…sssssrrr…". The trailing records show that the states overtook the queue and did not
    // merely arrive last.
    EXPECT_GT(sequence.size(), first_state + STATES) << "records were still waiting behind them";
}

}  // namespace
}  // namespace razuvod::engine::llm::process::log
