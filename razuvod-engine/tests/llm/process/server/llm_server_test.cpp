/*
 * Starts worker processes and checks their replies, printed output, files and exit codes, down to
 * the exact bytes where the wire format matters. The fixture tests keep one worker in a temporary
 * folder, usually load a scripted model by passing its name as the model path, and send one
 * request per connection. The loaded model outlives the connection that loaded it, so
 * initialization has to come before a prompt and affects the requests after it. A stream's cancel
 * name also names a socket file through which another connection can stop it. Later tests build
 * their own workers for signals, logging and relaying, or call the server's helper functions in
 * this process.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../socket_pair.hpp"
#include "../temp_dir.hpp"
#include "error/engine_error.hpp"
#include "llm/process/log/log_server.hpp"
#include "llm/process/resource_usage.hpp"
#include "llm/process/server/llm_server.hpp"
#include "llm/process/server/parent_watch.hpp"
#include "llm/provider/llama_cpp/llama_impl.hpp"
#include "runtime/spawn.hpp"
#include "test_paths.hpp"
#include "worker_process.hpp"

namespace razuvod::engine::llm::process {
namespace {

using testing::Bytes;
using testing::decode_frame;
using testing::read_all_frames;
using testing::send_request;
using testing::WorkerProcess;
using R = LLMProcessRequest;
using Event = LLMProcessResponse<LLMStreamEvent>;

// Compared with the whole error message, so the worker's wording has to match this character for
// character.
constexpr std::string_view NOT_INITIALIZED =
    "LLM is not initialized. Please initialize LLM before sending requests.";

// Gives each test its own folder and worker, so a model loaded in one test is not seen by another.
// Within a test the worker is shared, and later requests meet the state that earlier ones left.
class WorkerTest : public ::testing::Test {
  protected:
    // Tests connect straight away, so the wait has to come first; otherwise the first connection
    // could race the worker's startup.
    void SetUp() override { worker_.wait_until_serving(); }

    // Opens a new connection for each request and collects frames until the stream ends.
    // Consecutive calls therefore have nothing in common but the worker's own state, such as the
    // loaded model.
    std::vector<Bytes> exchange(const LLMProcessRequest& request) {
        LocalStream stream = worker_.connect();
        send_request(stream, request);
        return read_all_frames(stream);
    }

    // Loads the scripted model of that name.
    void initialize(const std::string& script) {
        LlamaCppConfig config;
        config.model_path = script;
        // The template name is derived from the script, so loading "texts" makes the worker report
        // "template-texts" later.
        const auto frames = exchange(R{R::InitializeLlamaCpp{config, "template-" + script}});
        // A failed ASSERT returns from this helper but not from the calling test, which then
        // carries on without the model it asked for.
        ASSERT_EQ(frames.size(), 1U);
        ASSERT_TRUE(decode_frame<Unit>(frames[0]).is_ok()) << script;
    }

    // Decoding as Unit works for an error frame whatever type a success would have carried. A
    // success frame gives "(no error)", so a comparison fails with readable text instead of
    // following a null pointer.
    static std::string error_message(const Bytes& frame) {
        const auto response = decode_frame<Unit>(frame);
        const auto* error = std::get_if<LLMProcessErrorReply>(&response.value);
        return error != nullptr ? error->message : "(no error)";
    }

    // The cancel string becomes a file name: "c-gated" is reached at razuvod/c-gated.sock under
    // the test folder.
    static R stream_prompt(const std::string& cancel) {
        return R{R::StreamPrompt{LLMProcessCompletionRequest{}, cancel}};
    }

    // Expects a single frame whose payload is the one byte 0x00, without the length prefix. Called
    // after bad or aborted requests to show that the worker still serves.
    void expect_ping_answered() { EXPECT_EQ(exchange(R{R::Ping{}}), std::vector<Bytes>{{0x00}}); }

    // Must stay declared before the worker, which is built from this path. Members are destroyed
    // in reverse order, so the folder also outlasts the process using it.
    testing::TempDir dir_;
    WorkerProcess worker_{dir_.path(), "worker-test"};
};

TEST_F(WorkerTest, ServesPingsQueriesAndBadFramesOnePerConnection) {
    {
        // The exact bytes of a ping's answer.
        LocalStream stream = worker_.connect();
        send_request(stream, R{R::Ping{}});
        std::uint8_t reply[5] = {};
        std::size_t got = 0;
        // One read may return fewer bytes than asked for, so the loop continues until all five are
        // in. A read of zero bytes means the stream ended early and fails the test.
        while (got < sizeof(reply)) {
            auto read = stream.read_some(std::span(reply + got, sizeof(reply) - got));
            ASSERT_TRUE(read && *read > 0);
            got += *read;
        }
        // The first four bytes are the payload length, most significant byte first: 00 00 00 01 is
        // 1. The fifth byte is the payload itself.
        EXPECT_EQ(Bytes(reply, reply + 5), (Bytes{0x00, 0x00, 0x00, 0x01, 0x00}));
    }
    // Requests with quite different success types, streams included, all sent before any model is
    // loaded. Each has to end in one error frame rather than a hang or an empty stream.
    for (const R& request :
         {R{R::GetTemplateModelName{}}, R{R::GetPromptTokenLength{"abc"}},
          R{R::GetTokenLengthWithMessage{}}, R{R::GetMaxContextLength{}}, stream_prompt("c-early"),
          R{R::TranslateStream{Language::English, Language::Japanese, "ab", "c-early"}}}) {
        const auto frames = exchange(request);
        ASSERT_EQ(frames.size(), 1U) << request.name();
        EXPECT_EQ(error_message(frames[0]), NOT_INITIALIZED) << request.name();
    }
    // A client that leaves at once, garbage and an unknown request: serving goes on.
    { LocalStream closed = worker_.connect(); }
    expect_ping_answered();
    for (const Bytes& bad : {Bytes{0x09}, Bytes{0xFF, 0xFF}}) {
        LocalStream stream = worker_.connect();
        // The frame itself is well formed, with a correct length; what cannot be decoded is its
        // payload. The worker thus reads the request completely and can still answer with an
        // error.
        ASSERT_TRUE(write_frame(stream, bad, REQUEST_FRAME_CAP, REQUEST_TOO_LARGE));
        const auto frames = read_all_frames(stream);
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_FALSE(decode_frame<Unit>(frames[0]).is_ok());
    }
    expect_ping_answered();
    EXPECT_NE(worker_.output().find("Client disconnected. Skipping request processing."),
              std::string::npos);
}

TEST_F(WorkerTest, AFailedInitializationKeepsTheModelLoadedBefore) {
    initialize("texts");
    LlamaCppConfig failing;
    // This script name makes loading fail, while "texts" is already in place.
    failing.model_path = "fail";
    const auto failed = exchange(R{R::InitializeLlamaCpp{failing, "other"}});
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_FALSE(decode_frame<Unit>(failed[0]).is_ok());

    const auto name = exchange(R{R::GetTemplateModelName{}});
    ASSERT_EQ(name.size(), 1U);
    EXPECT_EQ(decode_frame<std::string>(name[0]),
              LLMProcessResponse<std::string>{"template-texts"});
    const auto count = exchange(R{R::GetPromptTokenLength{"abc"}});
    ASSERT_EQ(count.size(), 1U);
    // 0x00 marks success, 0x01 says the optional holds a value, and the remaining eight bytes are
    // the count with the lowest byte first: 3 for "abc".
    EXPECT_EQ(count[0], (Bytes{0x00, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(WorkerTest, StreamsEndWithTheirDoneMarkerOrOneErrorFrame) {
    using Choice = StreamingChoice;
    const Event a{LLMStreamEvent{Choice::Text{"a"}}};
    const Event b{LLMStreamEvent{Choice::Text{"b"}}};
    // One scripted model and the frames it should produce. The expected frame count is the number
    // of events plus one, since both a finished and a failed stream close with one last frame.
    struct Case {
        std::string script;
        std::vector<Event> events;  // before the last frame
        std::optional<Event> last;  // a success frame, or none for an error frame
        // Left empty when the message is not compared, as for "decode-error", where the fatal code
        // is what counts.
        std::string error;
        // Compared for every error case, so an empty value asserts that the error is not fatal.
        std::optional<std::int32_t> fatal_code;
    };
    const std::vector<Case> cases = {
        {"texts", {a, b}, Event{LLMStreamEvent{Choice::Finished{}}}, "", {}},
        {"no-finish", {a, b}, {}, "completion stream ended without a finish reason", {}},
        {"tool-call",
         {Event{LLMStreamEvent{
             LLMStreamEvent::ToolCall{R"({"id":"c1","name":"lookup","arguments":{"q":"x"}})"}}}},
         Event{LLMStreamEvent{Choice::Finished{CompletionFinishReason::ToolCall}}},
         "",
         {}},
        {"decode-error", {a}, {}, "", -2},
        {"error-mid-stream", {a}, {}, "Not available the scripted model", {}},
    };
    for (const Case& c : cases) {
        // Each case replaces the model of the one before in the same worker, so this also
        // exercises reloading after a stream that failed.
        initialize(c.script);
        const auto frames = exchange(stream_prompt("c-" + c.script));
        // Has to be an ASSERT: the loop below indexes the frames by the expected count, and back()
        // needs at least one.
        ASSERT_EQ(frames.size(), c.events.size() + 1) << c.script;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(decode_frame<LLMStreamEvent>(frames[i]), c.events[i]) << c.script;
        }
        const Event last = decode_frame<LLMStreamEvent>(frames.back());
        if (c.last) {
            EXPECT_EQ(last, *c.last) << c.script;
            continue;
        }
        // Throws if the last frame is a success after all, which the test framework reports as a
        // failure of this test.
        const auto& error = std::get<LLMProcessErrorReply>(last.value);
        if (!c.error.empty()) {
            EXPECT_EQ(error.message, c.error);
        }
        EXPECT_EQ(error.fatal_code, c.fatal_code) << c.script;
    }
    // The fatal code's bytes on the wire.
    initialize("decode-error");
    const auto fatal = exchange(stream_prompt("c-fatal"));
    ASSERT_EQ(fatal.size(), 2U);
    // The code sits in the last four bytes, lowest byte first, in two's complement: -2 is
    // 0xFFFFFFFE, hence FE FF FF FF.
    EXPECT_EQ(Bytes(fatal[1].end() - 4, fatal[1].end()), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));

    // The "decode-error" model is still loaded here, yet the translation is expected to finish.
    // "xyz" comes back as "x" and "yz", followed by the done marker.
    const auto translated =
        exchange(R{R::TranslateStream{Language::English, Language::Japanese, "xyz", "c-tr"}});
    ASSERT_EQ(translated.size(), 3U);
    EXPECT_EQ(decode_frame<LLMStreamEvent>(translated[0]),
              (Event{LLMStreamEvent{Choice::Text{"x"}}}));
    EXPECT_EQ(decode_frame<LLMStreamEvent>(translated[1]),
              (Event{LLMStreamEvent{Choice::Text{"yz"}}}));
    // 0x00 marks success and the other two bytes encode Finished without a particular reason. The
    // gated stream below ends with the same three bytes.
    EXPECT_EQ(translated[2], (Bytes{0x00, 0x05, 0x00}));
}

TEST_F(WorkerTest, AStreamWhoseCancelSocketCannotBeNamedFailsAtOnceSayingWhy) {
    initialize("texts");
    // With ".sock" added the name alone has 125 characters, more than the 108 bytes Linux reserves
    // for a socket path, so no folder is short enough to help.
    const auto frames = exchange(stream_prompt(std::string(120, 'c')));
    ASSERT_EQ(frames.size(), 1U);
    const Event reply = decode_frame<LLMStreamEvent>(frames[0]);
    const auto* error = std::get_if<LLMProcessErrorReply>(&reply.value);
    ASSERT_NE(error, nullptr);
    // The reason is looked up in the full text, not in the short message, and as a part of it, so
    // surrounding context may change.
    EXPECT_NE(error->full.find("is too long for every socket folder"), std::string::npos)
        << error->full;
    expect_ping_answered();
}

TEST_F(WorkerTest, ARequestWithADuplicatedToolNameIsAnsweredByOneError) {
    initialize("texts");
    LLMProcessCompletionRequest duplicated;
    // The two raw strings join into one JSON text. It is valid JSON with two definitions named
    // "a", so the refusal has to come from the duplicate name and not from parsing.
    duplicated.tool_config =
        R"({"definitions":[{"name":"a","description":"d","input_schema":{"type":"object"}},)"
        R"({"name":"a","description":"d","input_schema":{"type":"object"}}],"choice":"auto"})";
    const auto frames = exchange(R{R::StreamPrompt{duplicated, "c-duplicated"}});
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_FALSE(decode_frame<LLMStreamEvent>(frames[0]).is_ok());
    expect_ping_answered();
}

TEST_F(WorkerTest, AConnectionWithoutACancelLeavesTheStreamRunning) {
    initialize("gated");
    LocalStream stream = worker_.connect();
    send_request(stream, stream_prompt("c-gated"));
    // Reading the first frame shows that the stream is under way. The connections below are not
    // retried, so they depend on the cancel socket existing by now.
    ASSERT_TRUE(read_frame(stream, REPLY_FRAME_CAP));
    // The first connection sends nothing at all; the second sends a complete frame of length 1
    // whose payload, 0x01, is not a cancel request.
    for (const Bytes& stray : {Bytes{}, Bytes{0x00, 0x00, 0x00, 0x01, 0x01}}) {
        auto connection = connect_local(dir_.path() / "razuvod" / "c-gated.sock");
        ASSERT_TRUE(connection);
        testing::send_raw(*connection, stray);
    }
    // Both stray connections must have been handled before the gate opens. Otherwise the stream
    // could end first and the test would pass without having tried them.
    worker_.wait_for_output("Ignored a stream cancel connection without a cancel request.", 2);
    // Creating the file lets the scripted model go on. The temporary stream closes at the end of
    // the statement, which flushes the byte to disk.
    std::ofstream(dir_.path() / "gate").put('\n');
    const auto frames = read_all_frames(stream);
    // One frame was already taken above, so what remains is the done marker alone.
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0], (Bytes{0x00, 0x05, 0x00}));
}

TEST_F(WorkerTest, ACancelStopsTheStreamWithoutAFurtherFrame) {
    initialize("endless");
    LocalStream stream = worker_.connect();
    send_request(stream, stream_prompt("c-endless"));
    // Three frames prove that text is flowing before the cancel is sent, so the test does not
    // cancel a stream that has yet to start.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(read_frame(stream, REPLY_FRAME_CAP));
    }
    const auto cancel_path = dir_.path() / "razuvod" / "c-endless.sock";
    {
        // A stray connection that sends nothing changes nothing.
        auto stray = connect_local(cancel_path);
        ASSERT_TRUE(stray);
    }
    {
        auto cancel = connect_local(cancel_path);
        ASSERT_TRUE(cancel);
        ASSERT_TRUE(write_binary_to_stream(*cancel, LLMStreamCancelRequest{}, CANCEL_FRAME_CAP,
                                           REQUEST_TOO_LARGE));
    }
    // Frames already on their way arrive; every one of them is text, and then the stream ends.
    for (const Bytes& frame : read_all_frames(stream)) {
        // A done marker or an error frame would differ from this text event, so the loop also
        // checks that neither follows the cancel. It accepts zero frames, as the number in flight
        // depends on timing.
        EXPECT_EQ(decode_frame<LLMStreamEvent>(frame),
                  (Event{LLMStreamEvent{StreamingChoice::Text{"x"}}}));
    }
    expect_ping_answered();
    // The socket file must not outlive its stream.
    EXPECT_FALSE(std::filesystem::exists(cancel_path));
    const std::string output = worker_.output();
    EXPECT_NE(output.find("Received LLM stream cancel request."), std::string::npos);
    EXPECT_NE(output.find("Stream prompt was canceled by the client."), std::string::npos);
}

TEST_F(WorkerTest, ServesTheTinyGeneratedModelAsLlamaCppCountsIt) {
    LlamaCppConfig config;
    config.model_path = RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf";
    config.parameter = LlamaCppParameter::Qwen3_4BInstruct2507;
    config.kv_cache_type_k = KvCacheType::F16;
    config.kv_cache_type_v = KvCacheType::F16;
    const auto loaded = exchange(R{R::InitializeLlamaCpp{config, "tiny"}});
    ASSERT_EQ(loaded.size(), 1U);
    ASSERT_TRUE(decode_frame<Unit>(loaded[0]).is_ok()) << error_message(loaded[0]);

    // Replaces llama.cpp's log callback for this test process with one that drops everything; the
    // worker is a separate process and is not affected.
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    // Loads the same model in this process to supply the expected values. Token counts and context
    // size are compared with what this copy reports, so no numbers are fixed here.
    const auto local = LlamaCppImpl::create(config);
    ASSERT_TRUE(local) << local.error().debug_string();
    const std::string text = "Hello there, general worker.";
    const auto count = exchange(R{R::GetPromptTokenLength{text}});
    ASSERT_EQ(count.size(), 1U);
    EXPECT_EQ(decode_frame<std::optional<std::uint64_t>>(count[0]),
              LLMProcessResponse<std::optional<std::uint64_t>>{
                  std::uint64_t{(*local)->get_token_length(text).value()}});
    const auto context = exchange(R{R::GetMaxContextLength{}});
    ASSERT_EQ(context.size(), 1U);
    EXPECT_EQ(decode_frame<std::uint64_t>(context[0]),
              LLMProcessResponse<std::uint64_t>{std::uint64_t{(*local)->n_ctx()}});

    LLMProcessCompletionRequest request;
    request.messages = {
        LLMProcessMessage{LLMProcessMessage::User{{UserContent{UserContent::Text{"hi"}}}}}};
    request.parameter = LLMParameters{};
    request.parameter->think = false;
    // Caps the generation at 16 tokens, which bounds the test's run time whatever the tiny model
    // produces.
    request.parameter->max_new_tokens = 16;
    const auto frames = exchange(R{R::StreamPrompt{request, "c-tiny"}});
    ASSERT_FALSE(frames.empty());
    // The generated text is not predictable enough to compare, so the check is limited to the last
    // frame being a successful Finished.
    const Event last = decode_frame<LLMStreamEvent>(frames.back());
    ASSERT_TRUE(last.is_ok()) << error_message(frames.back());
    EXPECT_TRUE(std::holds_alternative<StreamingChoice::Finished>(
        std::get<LLMStreamEvent>(last.value).value));

    // A second model that cannot be loaded leaves the first one answering.
    LlamaCppConfig missing = config;
    // Nothing creates this file in the fresh folder, so loading fails on a path that does not
    // exist while the other settings stay valid.
    missing.model_path = (dir_.path() / "missing.gguf").string();
    const auto failed = exchange(R{R::InitializeLlamaCpp{missing, "missing"}});
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_FALSE(decode_frame<Unit>(failed[0]).is_ok());
    const auto abc = exchange(R{R::GetPromptTokenLength{"abc"}});
    ASSERT_EQ(abc.size(), 1U);
    EXPECT_EQ(decode_frame<std::optional<std::uint64_t>>(abc[0]),
              LLMProcessResponse<std::optional<std::uint64_t>>{
                  std::uint64_t{(*local)->get_token_length("abc").value()}});
    const auto name = exchange(R{R::GetTemplateModelName{}});
    ASSERT_EQ(name.size(), 1U);
    EXPECT_EQ(decode_frame<std::string>(name[0]), LLMProcessResponse<std::string>{"tiny"});
}

TEST(WorkerProcessTest, SigtermAndSigintShutTheWorkerDownGracefully) {
    // With a thread started before the worker's main, the signal reaches that thread.
    for (const bool thread_before_main : {false, true}) {
        for (const auto& [signal, line] :
             {std::pair{SIGTERM, "Received SIGTERM."}, std::pair{SIGINT, "Received Ctrl+C."}}) {
            SCOPED_TRACE(std::string(line) +
                         (thread_before_main ? " with a thread before main" : ""));
            // Each of the four combinations gets a new folder, so a socket file left by one run
            // cannot satisfy or break the checks of the next.
            testing::TempDir dir;
            std::map<std::string, std::string> env;
            if (thread_before_main) {
                env["RAZUVOD_TEST_THREAD_BEFORE_MAIN"] = "1";
            }
            WorkerProcess worker(dir.path(), "worker-signal", env);
            worker.wait_until_serving();
            ASSERT_EQ(::kill(worker.pid(), signal), 0);
            // Exit code 0 shows that the signal was handled; a process killed by the signal's
            // default action would not exit normally.
            EXPECT_EQ(worker.wait_for_exit(), 0);
            const std::string output = worker.output();
            for (const char* expected : {line, "Shutting down LLM process server...",
                                         "Shutdown signal received. Stopping LLM Process Server.",
                                         "LLM process server has shut down gracefully."}) {
                EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
            }
            EXPECT_FALSE(std::filesystem::exists(worker.socket_path()));
        }
    }
}

// Workers that relay their logs and have served a stream, three at a time, end through a Shutdown
// request or SIGTERM, round after round: each exits cleanly with no thread of its own left.
TEST(WorkerProcessTest, EveryThreadOfTheWorkerHasEndedWhenItExits) {
    // Six rounds of three workers give 18 exits, since a thread that ends late may show up only
    // now and then.
    constexpr int ROUNDS = 6;
    constexpr int AT_ONCE = 3;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        auto [log_state_tx, log_state_rx] =
            rt::Watch<log::LLMProcessLogState>(log::LLMProcessLogState{LLMState::NotStarted});
        auto [llm_state_tx, llm_state_rx] = rt::Watch<LLMState>(LLMState::NotStarted);
        // Declared before the relays and workers so that it is destroyed last, also when an ASSERT
        // leaves the test early.
        std::vector<testing::TempDir> dirs(AT_ONCE);
        std::vector<log::LLMProcessLogServer> relays;
        std::vector<std::unique_ptr<WorkerProcess>> workers;
        for (int w = 0; w < AT_ONCE; ++w) {
            const std::string service = fmt::format("worker-exit-{}", w);
            // The relay starts inside this process, so the variable has to point at the folder of
            // the worker it belongs to. It is set anew for each pair.
            testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dirs[w].path().c_str());
            auto relay = log::LLMProcessLogServer::start(service + "-log", service, "label",
                                                         log_state_tx, llm_state_tx);
            ASSERT_TRUE(relay) << relay.error().debug_string();
            relays.push_back(std::move(*relay));
            workers.push_back(std::make_unique<WorkerProcess>(
                dirs[w].path(), service,
                std::map<std::string, std::string>{
                    {"RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME", service + "-log"},
                    {"RAZUVOD_TEST_THREADS_AT_EXIT", "1"}}));
        }
        // A separate loop, so that all three workers are already started before the first one is
        // waited for.
        for (int w = 0; w < AT_ONCE; ++w) {
            WorkerProcess& worker = *workers[w];
            worker.wait_until_serving();
            LlamaCppConfig config;
            config.model_path = "texts";
            LocalStream init = worker.connect();
            send_request(init, R{R::InitializeLlamaCpp{config, "t"}});
            // Reading the whole reply makes sure the model is loaded before the prompt goes out on
            // the next connection.
            ASSERT_EQ(read_all_frames(init).size(), 1U);
            LocalStream stream = worker.connect();
            send_request(stream, R{R::StreamPrompt{LLMProcessCompletionRequest{},
                                                   fmt::format("c-exit-{}", w)}});
            // The "texts" script yields "a", "b" and the done marker.
            ASSERT_EQ(read_all_frames(stream).size(), 3U);
        }
        for (int w = 0; w < AT_ONCE; ++w) {
            // Alternates by round and position: in round 0 workers 0 and 2 get SIGTERM and worker
            // 1 gets Shutdown, and in round 1 it is the other way round. Over six rounds each
            // position ends three times in each way.
            if ((round + w) % 2 == 0) {
                ASSERT_EQ(::kill(workers[w]->pid(), SIGTERM), 0);
            } else {
                LocalStream stream = workers[w]->connect();
                send_request(stream, R{R::Shutdown{}});
                // Reads until the stream ends and ignores the frames; the exit code and output
                // checked below decide the result.
                read_all_frames(stream);
            }
        }
        // Waiting begins after all three were told to stop, so their shutdowns can overlap.
        for (auto& worker : workers) {
            EXPECT_EQ(worker->wait_for_exit(), 0) << worker->output();
            // The empty brackets are the point: a thread still alive would be listed between them.
            EXPECT_NE(worker->output().find("threads at exit: []"), std::string::npos)
                << worker->output();
        }
    }
}

// The worker's own log file in the private folder; empty when there is none or several.
std::filesystem::path worker_log_file(const WorkerProcess& worker) {
    // The dash after the pid matters: without it pid 12 would also match the files of pid 123.
    const std::string prefix = "razuvod-llm-process-server-" + std::to_string(worker.pid()) + "-";
    std::vector<std::filesystem::path> found;
    for (const auto& entry :
         std::filesystem::directory_iterator(worker.socket_path().parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".log")) {
            found.push_back(entry.path());
        }
    }
    return found.size() == 1 ? found[0] : std::filesystem::path();
}

// A file that cannot be opened reads as an empty string, which then fails the searches for
// expected lines.
std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WorkerProcessTest, ABlankLogServiceNameLogsToAPrivateFileAndStandardOutputOnly) {
    testing::TempDir dir;
    // The name is set but holds only whitespace, which must count as unknown rather than as a
    // service to connect to.
    WorkerProcess worker(dir.path(), "worker-file",
                         {{"RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME", " \t "}});
    worker.wait_until_serving();
    // The worker is stopped before its output and file are read, so the shutdown lines are
    // included in both.
    ASSERT_EQ(::kill(worker.pid(), SIGTERM), 0);
    EXPECT_EQ(worker.wait_for_exit(), 0);

    const std::string output = worker.output();
    for (const char* expected :
         {"Failed to initialize remote tracing subscriber for LLM process server: LLM log "
          "service name is unknown\n",
          "Falling back to local file/stdout tracing for LLM process server.\n"}) {
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
    }
    EXPECT_EQ(output.find("Remote tracing subscriber installed"), std::string::npos);

    const std::filesystem::path log = worker_log_file(worker);
    ASSERT_FALSE(log.empty()) << output;
    // Compares the complete permission set: read and write for the owner, nothing for group or
    // others. One extra bit fails the test.
    EXPECT_EQ(std::filesystem::status(log).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string written = contents_of(log);
    // The explicit std::string around the literals gives the list a single element type, matching
    // the first entry, which is a concatenation.
    for (const std::string& expected :
         {"LLM process server file tracing initialized: " + log.string(),
          std::string("LLM IPC server is running"), std::string("Received SIGTERM."),
          std::string("LLM process server has shut down gracefully.")}) {
        EXPECT_NE(written.find(expected), std::string::npos) << expected << "\n" << written;
        EXPECT_NE(output.find(expected), std::string::npos) << expected;
    }
    // Escape followed by a bracket starts a terminal colour sequence.
    EXPECT_EQ(written.find("\033["), std::string::npos) << "no colour in the file";
}

TEST(WorkerProcessTest, TheClientPidIsAPlainUnsignedDecimal) {
    // One leading plus is accepted, but spaces, signs alone and trailing letters are not.
    // 4294967295 is the largest 32-bit value; one more must give no pid instead of wrapping round
    // to 0.
    const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
        {"123", 123U},
        {"+123", 123U},
        {"4294967295", 4294967295U},
        {"-1", std::nullopt},
        {" 123", std::nullopt},
        {"123 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"12a", std::nullopt},
        {"4294967296", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        testing::ScopedEnv pid("RAZUVOD_LLM_PROCESS_CLIENT_PID", text);
        EXPECT_EQ(client_pid_from_env(), expected) << '"' << text << '"';
    }
    // A null value stands for the variable being absent, as opposed to the empty text tried above.
    testing::ScopedEnv unset("RAZUVOD_LLM_PROCESS_CLIENT_PID", nullptr);
    EXPECT_EQ(client_pid_from_env(), std::nullopt);
}

TEST(WorkerProcessTest, AWorkerWhoseParentIsGoneStops) {
    // A child that has ended and been reaped: its pid is gone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Leaves the forked copy at once, without running exit handlers or flushing the test
    // framework's buffers a second time.
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    // Reaping is required: until then the ended child remains as a zombie and its pid still
    // exists.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    testing::TempDir dir;
    // The pid is passed with a leading plus, one of the accepted forms. The test does not wait for
    // serving, since the worker may stop before it gets that far.
    WorkerProcess worker(dir.path(), "worker-orphan",
                         {{"RAZUVOD_LLM_PROCESS_CLIENT_PID", "+" + std::to_string(child)}});
    EXPECT_EQ(worker.wait_for_exit(), 0);
    EXPECT_NE(worker.output().find("Client process exited. Stopping LLM Process Server."),
              std::string::npos)
        << worker.output();
}

TEST(WorkerProcessTest, RelaysStatesAndResourceUsageToTheApplication) {
    testing::TempDir dir;
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    auto [log_state_tx, log_state_rx] =
        rt::Watch<log::LLMProcessLogState>(log::LLMProcessLogState{LLMState::NotStarted});
    auto [llm_state_tx, llm_state_rx] = rt::Watch<LLMState>(LLMState::NotStarted);
    // The relay has to be running before the worker starts, because the worker is expected to
    // connect to it instead of falling back to its local file.
    auto relay = log::LLMProcessLogServer::start("relay-log", "worker-relay", "label", log_state_tx,
                                                 llm_state_tx);
    ASSERT_TRUE(relay) << relay.error().debug_string();
    WorkerProcess worker(dir.path(), "worker-relay",
                         {{"RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME", "relay-log"}});
    worker.wait_until_serving();
    EXPECT_NE(worker.output().find("Remote tracing subscriber installed for LLM process server. "
                                   "Logs will be forwarded to the main process.\n"),
              std::string::npos);
    EXPECT_EQ(worker.output().find("Falling back"), std::string::npos);

    // Waits (up to 20 s) until `holds` is true of the watched value.
    auto wait_until = [](auto& receiver, auto holds) {
        const auto deadline = rt::real_clock().now() + std::chrono::seconds(20);
        while (!holds(receiver.get())) {
            // The result is the index of the event that fired, so 1 means the deadline. The value
            // is tested before waiting, so a state already reached returns at once.
            if (rt::select_biased(
                    {receiver.when_changed(), rt::when_reached(rt::real_clock(), deadline)}) == 1) {
                return false;
            }
            (void)receiver.get_and_mark_seen();
        }
        return true;
    };
    // Early values may be plain states, so this waits for a usage report with a non-zero memory
    // figure.
    EXPECT_TRUE(wait_until(log_state_rx, [](const log::LLMProcessLogState& state) {
        const auto* usage = std::get_if<log::LLMProcessResourceUsage>(&state.value);
        return usage != nullptr && usage->cpu_memory_used > 0;
    }));
    LocalStream stream = worker.connect();
    LlamaCppConfig config;
    config.model_path = "texts";
    send_request(stream, R{R::InitializeLlamaCpp{config, "t"}});
    ASSERT_EQ(read_all_frames(stream).size(), 1U);
    EXPECT_TRUE(wait_until(llm_state_rx, [](LLMState state) { return state == LLMState::Ready; }));

    // A stream in progress is Running until its end.
    config.model_path = "gated";
    // The gated model holds its stream open, so Running lasts until the test creates the gate
    // file. With a short script the state could be replaced before the receiver looked at it.
    LocalStream reload = worker.connect();
    send_request(reload, R{R::InitializeLlamaCpp{config, "g"}});
    ASSERT_EQ(read_all_frames(reload).size(), 1U);
    LocalStream streaming = worker.connect();
    send_request(streaming, R{R::StreamPrompt{LLMProcessCompletionRequest{}, "c-relay"}});
    EXPECT_TRUE(
        wait_until(llm_state_rx, [](LLMState state) { return state == LLMState::Running; }));
    std::ofstream(dir.path() / "gate").put('\n');
    // One frame comes before the gate and the done marker after it.
    EXPECT_EQ(read_all_frames(streaming).size(), 2U);
    EXPECT_TRUE(wait_until(llm_state_rx, [](LLMState state) { return state == LLMState::Ready; }));
}

TEST(ResourceUsage, ReportsTheResidentMemoryTheKernelShows) {
    // 32 << 20 is 33,554,432 bytes, or 32 MiB. Filling them with ones writes to the pages, which
    // makes them resident and not merely reserved.
    std::vector<char> touched(32 << 20, 1);  // enough resident memory to compare
    ResourceSampler sampler(rt::real_clock());
    const auto usage = sampler.sample();
    std::ifstream status("/proc/self/status");
    std::uint64_t vm_rss_kib = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // Skips the six characters of "VmRSS:". The conversion then passes over the blanks and
            // stops at the unit after the digits.
            vm_rss_kib = std::stoull(line.substr(6));
        }
    }
    ASSERT_GT(vm_rss_kib, 0U);
    const double reported = static_cast<double>(usage.cpu_memory_used);
    const double kernel = static_cast<double>(vm_rss_kib) * 1024.0;
    // The two readings are taken at slightly different moments, so they may differ by a tenth of
    // the kernel's figure, which is given in units of 1024 bytes.
    EXPECT_NEAR(reported, kernel, kernel * 0.1);
    EXPECT_EQ(usage.cpu_usage, 0.0F);  // no earlier reading yet
    // Uses the buffer after both readings, so it is still needed while they are taken.
    EXPECT_GT(touched[touched.size() - 1], 0);
}

TEST(ResourceUsage, DescribesADeviceByItsDescriptionAndMemoryInUse) {
    ggml::GGMLDevice device;
    device.name = "Vulkan0";
    device.description = "Some GPU";
    device.index = 2;
    device.device_type = ggml::GGMLDeviceType::DiscreteGpu;
    device.backend = ggml::Backend::Vulkan;
    struct Case {
        std::optional<ggml::DeviceMemory> memory;
        std::uint64_t total;
        std::uint64_t used;
    };
    // Memory is given as total and free: 100 and 30 leave 70 in use. Free above total, 100 and
    // 130, must give 0 and not wrap round to a huge unsigned number; unknown memory gives 0 for
    // both.
    for (const Case& c : {Case{ggml::DeviceMemory{100, 30}, 100, 70},
                          Case{ggml::DeviceMemory{100, 130}, 100, 0}, Case{std::nullopt, 0, 0}}) {
        EXPECT_EQ(
            device_resource_usage(device, c.memory),
            (log::GGMLDeviceResourceUsage{2, "Some GPU", ggml::Backend::Vulkan,
                                          ggml::GGMLDeviceType::DiscreteGpu, c.total, c.used}));
    }
}

TEST(ServerStartup, AServerThatNeverReportsTimesOut) {
    rt::FakeClock clock;
    auto [report_tx, report_rx] = rt::Oneshot<Result<void>>();
    // The thread owns the sending end of the report and keeps it while blocked. The waiting side
    // therefore sees neither a report nor a dropped sender, which leaves the timeout as the way
    // out.
    rt::JoinHandle<Result<void>> silent =
        rt::spawn("silent-server", [report = std::move(report_tx)]() mutable -> Result<void> {
            rt::Watch<bool> never(false);
            (void)never.receiver.changed();
            return {};
        });
    auto waiting = rt::spawn("startup-wait", [&] {
        return wait_for_server_startup(silent, report_rx, clock, std::chrono::seconds(2));
    });
    // The clock may move only once the waiter sleeps on it. Advancing earlier could put its
    // deadline two seconds after the new time, and nothing would move the clock again.
    clock.wait_for_sleepers(1);
    clock.advance(std::chrono::seconds(2));
    auto waited = waiting.join();
    // Two results are nested here: the outer one says that the waiting thread itself ended
    // properly, the inner one is the startup result, which must be an error.
    ASSERT_TRUE(waited);
    ASSERT_FALSE(*waited);
    const EngineError* root = root_engine_error(waited->error());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind(), EngineError::Kind::LLMTimeout);
    EXPECT_EQ(root->text(), "timed out waiting for LLM process server startup");
}

}  // namespace
}  // namespace razuvod::engine::llm::process
