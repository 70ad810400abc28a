/*
 * Drives the client against real child processes: a scripted fake worker for the failure paths,
 * and the program's own worker for models, log files and the log relay. The fixture points the
 * socket folder and the fake worker's journal at a private temporary folder, and the journal
 * together with /proc shows what the processes really did. A test picks the worker's mode through
 * the environment before the client spawns it, and picks single answers through the prompt text.
 * Spawning is lazy: it comes with the first request or with ensure_server_ready.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../temp_dir.hpp"
#include "error/engine_error.hpp"
#include "ggml_util/ggml_queue.hpp"
#include "llm/process/client/llm_client.hpp"
#include "llm/process/service_name.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/clock.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm::process {
namespace {

namespace rzlog = ::razuvod::log;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// A file that cannot be opened reads as empty text. The callers rely on this for a journal not yet
// written and for processes that have gone.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool process_exists(pid_t pid) {
    // Signal 0 sends nothing and just tests the pid. An ended child that was not yet waited for
    // still exists by this test, so a false result also shows that it was reaped.
    return ::kill(pid, 0) == 0;
}

// The worker of a service, found by the name in its environment.
std::optional<pid_t> worker_of(const std::string& service_name) {
    // Entries in environ end with a zero byte; searching for it too keeps a name from matching a
    // longer one that begins the same way.
    const std::string variable = "RAZUVOD_LLM_PROCESS_SERVICE_NAME=" + service_name + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process folders are the ones named by digits alone. An environ that cannot be read comes
        // back empty and does not match.
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            read_file(entry.path() / "environ").find(variable) != std::string::npos) {
            return std::stoi(name);
        }
    }
    return std::nullopt;
}

// Runs the client against the fake worker, with sockets and log files in a private folder
// and the timings shortened.
class LLMClientTest : public rzlog::testing::LogCaptureTest {
  protected:
    LLMClientOptions options() const {
        LLMClientOptions options;
        options.executable = RZ_FAKE_WORKER;
        // Log texts expected below contain this value as "600ms", so the two must change together.
        options.ready_window = 600ms;
        options.reset_wait = 500ms;
        options.reset_poll = 20ms;
        options.query_timeout = 300ms;
        return options;
    }

    LLMClient client(const char* mode = "serve") {
        // The worker reads its mode once, at its start, so this has to be set before the client
        // spawns it.
        mode_.emplace("RZ_FAKE_WORKER_MODE", mode);
        return LLMClient::new_with_model_label("scripted", options());
    }

    // Reads the file anew on each call, so a test can poll it while the worker is still writing.
    std::vector<std::string> journal() const { return lines_of(read_file(journal_path_)); }

    // The pids of every worker started so far.
    std::vector<pid_t> started() const {
        std::vector<pid_t> pids;
        for (const std::string& line : journal()) {
            if (line.starts_with("start ")) {
                // The text after "start " begins with the pid, and stoi stops at the space behind
                // it: "start 4242 fds 0,1,2" gives 4242.
                pids.push_back(std::stoi(line.substr(6)));
            }
        }
        return pids;
    }

    long count(std::string_view entry) const {
        const auto lines = journal();
        // Compares whole lines, so a request is counted by its exact name.
        return std::count(lines.begin(), lines.end(), entry);
    }

    bool logged(rzlog::Level level, std::string_view part) const {
        for (const auto& event : events()) {
            if (event.level == level && event.message.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Comes first because the journal path and the environment values below are made from it;
    // being destroyed in reverse order, they also go before the folder does.
    TempDir dir_;
    std::filesystem::path journal_path_ = dir_.path() / "journal";
    ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
    ScopedEnv journal_env_{"RZ_FAKE_WORKER_JOURNAL", journal_path_.c_str()};
    ScopedEnv stdio_{"RAZUVOD_LLM_PROCESS_INHERIT_STDIO", nullptr};
    std::optional<ScopedEnv> mode_;
};

TEST_F(LLMClientTest, FirstUseSpawnsTheWorkerWhichAnswersQueriesAndStreams) {
    LLMClient llm = client();
    auto length = llm.get_token_length("abcd");
    ASSERT_TRUE(length) << length.error();
    // The fake worker answers with the size of the text, so "abcd" gives 4.
    EXPECT_EQ(*length, std::optional<std::uint64_t>(4));

    const auto pids = started();
    ASSERT_EQ(pids.size(), 1u);
    // Just the three standard descriptors: the client's own sockets and files must not leak into
    // the worker.
    EXPECT_EQ(journal().front(), fmt::format("start {} fds 0,1,2", pids[0]));
    const std::string environment = read_file(fmt::format("/proc/{}/environ", pids[0]));
    for (const std::string& variable :
         {std::string("RAZUVOD_LLM_PROCESS_SERVER=1"),
          "RAZUVOD_LLM_PROCESS_SERVICE_NAME=" + llm.service_name(),
          "RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME=" + llm.service_name() + "-log",
          fmt::format("RAZUVOD_LLM_PROCESS_CLIENT_PID={}", ::getpid())}) {
        // The zero byte makes this a match of the whole value and not of its beginning.
        EXPECT_NE(environment.find(variable + '\0'), std::string::npos) << variable;
    }
    EXPECT_TRUE(llm.service_name().starts_with(
        fmt::format("{}-pid{}-", built_in_service_name(), ::getpid())));
    EXPECT_TRUE(logged(rzlog::Level::Info, "Spawning LLM server process..."));
    EXPECT_TRUE(logged(rzlog::Level::Info, "LLM server process log: "));

    EXPECT_EQ(llm.template_model_name().value_or(""), "scripted");
    EXPECT_EQ(llm.max_context_length().value_or(0), 4096u);

    CompletionRequest request;
    auto stream = llm.stream_prompt(request);
    std::vector<StreamingChoice> items;
    while (auto item = stream.next()) {
        ASSERT_TRUE(*item) << item->error();
        items.push_back(**item);
    }
    // A prompt stream passes reasoning on as it came; the translation below must leave it out.
    EXPECT_EQ(items, (std::vector<StreamingChoice>{
                         {StreamingChoice::Text{"hello"}},
                         {StreamingChoice::Reasoning{std::nullopt, "hidden"}},
                         {StreamingChoice::Text{" world"}},
                         {StreamingChoice::Finished{CompletionFinishReason::Stop}}}));

    auto translation = llm.translate_stream(Language::English, Language::German, "hello");
    std::vector<std::string> pieces;
    while (auto piece = translation.next()) {
        ASSERT_TRUE(*piece) << piece->error();
        pieces.push_back(**piece);
    }
    // The worker also sent a reasoning piece and the finish event; neither gives a piece here.
    EXPECT_EQ(pieces, std::vector<std::string>{"hola"});
    // The queries and both streams were served by the one worker.
    EXPECT_EQ(started().size(), 1u);
}

TEST_F(LLMClientTest, AWorkerThatExitsAtOnceIsRespawnedOnceThenReportedWithItsLog) {
    LLMClient llm = client("exit");
    // The worker ends with status 3 before it listens. The client starts it once more, and then
    // reports the exit with the line that the worker wrote to standard error.
    auto ready = llm.ensure_server_ready();
    ASSERT_FALSE(ready);
    EXPECT_TRUE(root_is(ready.error(), EngineError::Kind::LLMProcessUnavailable));
    const std::string text = ready.error().to_string();
    EXPECT_NE(text.find("LLM server process exited before becoming ready: exit status: 3"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("--- child log ("), std::string::npos) << text;
    EXPECT_NE(text.find("scripted worker gave up"), std::string::npos) << text;
    EXPECT_TRUE(logged(rzlog::Level::Warn,
                       "LLM server was not ready within 600ms, retrying startup (1/2)"));
    EXPECT_EQ(started().size(), 2u);
}

TEST_F(LLMClientTest, AWorkerThatNeverAnswersTimesOutAndIsKilled) {
    // This worker accepts and holds its connections, so connecting works and it is the answer that
    // runs out of time.
    LLMClient llm = client("silent");
    auto ready = llm.ensure_server_ready();
    ASSERT_FALSE(ready);
    EXPECT_TRUE(root_is(ready.error(), EngineError::Kind::LLMTimeout));
    // The outer error is the startup timeout; its cause is the timeout of the last request sent to
    // the worker.
    EXPECT_EQ(ready.error().to_string(),
              "LLM process timeout: LLM server startup timeout\n"
              "Caused by: LLM process timeout: IPC response timeout\n\n");
    // front() below needs a context to be there.
    ASSERT_TRUE(ready.error().contexts());
    EXPECT_TRUE(ready.error().contexts()->front().starts_with(
        "failed to connect IPC server within startup timeout after 2 attempts\n--- child log ("));
    const auto pids = started();
    // One worker per attempt; the first must be killed too, and not just replaced.
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) {
        EXPECT_FALSE(process_exists(pid)) << pid;
    }
}

TEST_F(LLMClientTest, ResetSparesAHealthyWorkerAndKillsAHungOne) {
    LLMClient healthy = client();
    ASSERT_TRUE(healthy.ensure_server_ready());
    ASSERT_TRUE(healthy.reset_server_process());
    // The healthy worker reads the Shutdown request, answers it and writes "bye" as it leaves. A
    // killed worker could not write that line.
    EXPECT_EQ(count("Shutdown"), 1);
    EXPECT_EQ(count("bye"), 1);  // it left by itself

    LLMClient hung = client();
    ASSERT_TRUE(hung.get_token_length("ab"));
    // The journal is shared by both clients' workers, so the newest start is the hung client's.
    const pid_t pid = started().back();
    // The worker is stuck answering another connection.
    std::thread stuck([&] {
        (void)LLMClient::send_single_request_raw<std::optional<std::uint64_t>>(
            hung.service_name(), {LLMProcessRequest::GetPromptTokenLength{"hang"}}, std::nullopt,
            false);
    });
    // The first entry came from the query above; the second is the stuck one. The worker writes it
    // before it picks its answer and serves one connection at a time, so from here on it will not
    // read a Shutdown.
    while (count("GetPromptTokenLength") < 2) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(hung.reset_server_process());
    EXPECT_FALSE(process_exists(pid));
    // The stuck request can end only when the worker's connection closes, so the join has to come
    // after the reset.
    stuck.join();
}

TEST_F(LLMClientTest, ErrorAnswersAreFatalOnlyWithACode) {
    LLMClient llm = client();
    // The prompt text is the script word: "error" gets an error reply without a code, which is
    // reported while the worker goes on.
    auto plain = llm.get_token_length("error");
    ASSERT_FALSE(plain);
    EXPECT_TRUE(root_is(plain.error(), EngineError::Kind::LLMProcess));
    EXPECT_TRUE(llm.get_token_length("ab"));
    EXPECT_EQ(started().size(), 1u);  // the worker was kept

    // The reply carries code -2, which makes it fatal, so the client must get rid of the worker.
    auto fatal = llm.get_token_length("fatal");
    ASSERT_FALSE(fatal);
    EXPECT_TRUE(root_is(fatal.error(), EngineError::Kind::LLMFatalProcess));
    EXPECT_NE(fatal.error().to_string().find("(-2)"), std::string::npos) << fatal.error();
    EXPECT_FALSE(process_exists(started().back()));  // reset before the call returned

    // A connection closed without an answer counts as the loss of the worker, the same kind of
    // error as a fatal code.
    auto closed = llm.get_token_length("close");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(root_is(closed.error(), EngineError::Kind::LLMFatalProcess));
    EXPECT_TRUE(closed.error().to_string().starts_with(
        "Fatal LLM process error: LLM child process disconnected\n"))
        << closed.error();
    // The first worker served "error", "ab" and "fatal"; the second was started for "close".
    EXPECT_EQ(started().size(), 2u);  // not initialised: the next request spawned again
    EXPECT_FALSE(process_exists(started().back()));
}

TEST_F(LLMClientTest, AnInitializedClientNeverRespawns) {
    LLMClient llm = client();
    // From here on a lost worker is final for this client, while the clients in the tests above
    // could spawn another.
    ASSERT_TRUE(llm.initialize_llama_cpp({}, "scripted"));
    ASSERT_TRUE(llm.reset_server_process());
    auto after = llm.get_token_length("ab");
    ASSERT_FALSE(after);
    EXPECT_TRUE(root_is(after.error(), EngineError::Kind::LLMFatalProcess));
    EXPECT_EQ(after.error().to_string(),
              "Fatal LLM process error: Initialized LLM child process is no longer reachable\n");
    // The failed request must not have started a second worker.
    EXPECT_EQ(started().size(), 1u);

    // A new client is the way on: it has not been initialised, so it spawns its own worker.
    LLMClient fresh = client();
    EXPECT_TRUE(fresh.get_token_length("ab"));
}

TEST_F(LLMClientTest, AQueryThatHangsTimesOutAndFreesTheQueue) {
    LLMClient llm = client();
    // The worker sleeps for good on this word; the shortened query timeout is what ends the call.
    auto hung = llm.get_token_length("hang");
    ASSERT_FALSE(hung);
    EXPECT_TRUE(root_is(hung.error(), EngineError::Kind::LLMTimeout));
    EXPECT_EQ(hung.error().to_string(), "LLM process timeout: IPC response timeout\n");
    // Would block here if the query that timed out still held its place in the queue.
    const FifoGuard place = enter_llm();            // given up
    EXPECT_TRUE(process_exists(started().back()));  // not fatal
}

TEST_F(LLMClientTest, AConsumerGoneAfterOneItemSendsOneCancel) {
    LLMClient llm = client();
    {
        CompletionRequest request;
        // On this word the worker sends one text event and then listens on the request's cancel
        // socket. The stream goes out of scope after that item, and this must send the cancel.
        request.system_prompt = "wait";
        auto stream = llm.stream_prompt(request);
        auto first = stream.next();
        ASSERT_TRUE(first && *first);
        EXPECT_EQ(**first, StreamingChoice{StreamingChoice::Text{"one"}});
    }
    { const FifoGuard place = enter_llm(); }  // the stream's task has given its place up
    // The worker handles one connection at a time, so an answer here proves that the cancel has
    // been read and written to the journal.
    ASSERT_TRUE(llm.get_token_length("ab"));  // served after the stream's handler ended
    EXPECT_EQ(count("cancel"), 1);
    EXPECT_TRUE(logged(rzlog::Level::Debug, "Stream prompt cancelled"));
}

TEST_F(LLMClientTest, AStreamCancelledWhileQueuedNeverReachesTheWorker) {
    LLMClient llm = client();
    // Declared outside the block because it has to outlive the guard that keeps it queued.
    std::optional<LLMProcessStream<Result<StreamingChoice>>> stream;
    {
        // Holds the queue, so the stream's request waits behind it until after cancel().
        const FifoGuard place = enter_llm();
        stream.emplace(llm.stream_prompt(CompletionRequest{}));
        stream->cancel();
    }
    // A cancelled stream just ends: no item and no error.
    EXPECT_FALSE(stream->next());
    EXPECT_TRUE(journal().empty());  // not even spawned
}

TEST_F(LLMClientTest, AWorkerLostMidStreamEndsTheStreamWithTheDiagnostic) {
    LLMClient llm = client();
    CompletionRequest request;
    request.system_prompt = "crash";
    auto stream = llm.stream_prompt(request);
    std::vector<Result<StreamingChoice>> items;
    while (auto item = stream.next()) {
        items.push_back(std::move(*item));
    }
    // The two texts sent before the worker killed itself are still delivered, and the error comes
    // after them as the last item.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].value(), StreamingChoice{StreamingChoice::Text{"two"}});
    ASSERT_FALSE(items[2]);
    EXPECT_TRUE(root_is(items[2].error(), EngineError::Kind::LLMFatalProcess));
    EXPECT_TRUE(items[2].error().to_string().starts_with(
        "Fatal LLM process error: LLM child process disconnected\n"))
        << items[2].error();
    // The full text ends with the exit diagnostic and the log excerpt.
    const std::string full = items[2].error().debug_string();
    EXPECT_NE(full.find("--- child process ---"), std::string::npos) << full;
    EXPECT_NE(full.find("--- child log ("), std::string::npos) << full;
    EXPECT_TRUE(logged(rzlog::Level::Error, "Error reading from stream: "));
    // The dead worker must also have been reaped, or its pid would still be found.
    EXPECT_FALSE(process_exists(started().back()));
}

TEST_F(LLMClientTest, OtherCallsGoOnWhileTheExitDiagnosticWaitsForTheWorker) {
    // Declared before the client, which uses it through the pointer in its options and must be
    // gone first.
    rt::FakeClock clock;
    LLMClientOptions waiting = options();
    waiting.clock = &clock;
    // Set here because client() makes its own options, which would lack the fake clock.
    mode_.emplace("RZ_FAKE_WORKER_MODE", "serve");
    LLMClient llm = LLMClient::new_with_model_label("scripted", waiting);
    ASSERT_TRUE(llm.spawn_server_process_if_needed());

    // The worker goes on running, so the diagnostic waits its whole grace on the fake clock.
    std::future<std::string> diagnostic =
        std::async(std::launch::async, [&] { return llm.read_server_exit_diagnostic(); });
    // Returns once the diagnostic sleeps on the fake clock, so the call below is sure to start
    // during its wait.
    clock.wait_for_sleepers(1);
    // Runs on its own thread, so that a blocked call shows as a timeout below and does not hang
    // the test.
    std::future<Result<void>> alive =
        std::async(std::launch::async, [&] { return llm.check_server_process_alive(); });
    const bool went_on = alive.wait_for(5s) == std::future_status::ready;
    // Comes before the checks: without it the diagnostic would never wake, and the future's
    // destructor would wait for it forever.
    clock.advance(waiting.exit_grace);

    EXPECT_TRUE(went_on) << "a client call waited for the end of the diagnostic's wait";
    EXPECT_TRUE(alive.get());
    const std::string text = diagnostic.get();
    EXPECT_TRUE(text.starts_with("\n--- child process ---\nstill running after IPC disconnect"))
        << text;
}

// The program's own worker entry: the tiny generated model, and a scripted endless stream
// whose worker is killed mid-way.
TEST_F(LLMClientTest, TheRealWorkerServesTheTinyModelAndItsLossIsFinal) {
    // The loading and the queries here run a real model, so the short limits made for the fake
    // worker are raised.
    LLMClientOptions real = options();
    real.executable = RZ_REAL_WORKER;
    real.ready_window = 60s;
    real.query_timeout = 120s;
    LLMClient llm = LLMClient::new_with_model_label("tiny", real);
    LlamaCppConfig config;
    config.model_path = RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf";
    config.parameter = LlamaCppParameter::Qwen3_4BInstruct2507;
    config.kv_cache_type_k = KvCacheType::F16;
    config.kv_cache_type_v = KvCacheType::F16;
    auto loaded = llm.initialize_llama_cpp(config, "tiny");
    ASSERT_TRUE(loaded) << loaded.error();
    // The real worker is looked up by its service name in /proc, as the journal is the fake
    // worker's.
    const std::optional<pid_t> pid = worker_of(llm.service_name());
    ASSERT_TRUE(pid);
    const std::string environment = read_file(fmt::format("/proc/{}/environ", *pid));
    EXPECT_NE(environment.find(fmt::format("RAZUVOD_LLM_PROCESS_CLIENT_PID={}", ::getpid())),
              std::string::npos);
    EXPECT_NE(environment.find("RAZUVOD_LLM_PROCESS_SERVER=1"), std::string::npos);

    auto length = llm.get_token_length("Hello there, general worker.");
    ASSERT_TRUE(length) << length.error();
    EXPECT_GT(length->value_or(0), 0U);

    CompletionRequest request;
    request.messages = {Message{Message::User{{UserContent{UserContent::Text{"hi"}}}}}};
    request.parameter = LLMParameters{};
    request.parameter->think = false;
    // Bounds the answer, so that the stream comes to its end soon.
    request.parameter->max_new_tokens = 8;
    std::optional<Result<StreamingChoice>> last;
    auto answer = llm.stream_prompt(request);
    while (auto item = answer.next()) {
        // Keeps just the newest item; a stream that went well closes with Finished.
        last = std::move(item);
    }
    ASSERT_TRUE(last && *last) << (last ? last->error().debug_string() : "no item");
    EXPECT_TRUE(std::holds_alternative<StreamingChoice::Finished>((*last)->value));

    // A second model on the same client: a stream without end, whose worker dies mid-way.
    config.model_path = "endless";
    // Goes to the worker already running, whose pid was taken above and is killed below.
    ASSERT_TRUE(llm.initialize_llama_cpp(config, "endless"));
    auto endless = llm.stream_prompt(request);
    auto first = endless.next();
    ASSERT_TRUE(first && *first);
    // Sent after the first item has arrived, so the worker is lost in mid-stream and not before
    // the start.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    std::optional<Result<StreamingChoice>> end;
    while (auto item = endless.next()) {
        end = std::move(item);
    }
    // The stream must not simply stop: its last item is the error.
    ASSERT_TRUE(end && !*end);
    EXPECT_TRUE(root_is(end->error(), EngineError::Kind::LLMFatalProcess));
    EXPECT_TRUE(end->error().to_string().starts_with(
        "Fatal LLM process error: LLM child process disconnected\n"));
    const std::string diagnostic = end->error().debug_string();
    EXPECT_NE(diagnostic.find("exited: signal: 9 (SIGKILL)"), std::string::npos) << diagnostic;
    EXPECT_NE(diagnostic.find("--- child log ("), std::string::npos) << diagnostic;
    // Without the reaping, the killed child would remain as a zombie and still be found.
    EXPECT_FALSE(process_exists(*pid));  // reaped

    auto after = llm.get_token_length("a");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().to_string(),
              "Fatal LLM process error: Initialized LLM child process is no longer reachable\n");
    EXPECT_FALSE(worker_of(llm.service_name()));  // nothing spawned

    LLMClient fresh = LLMClient::new_with_model_label("tiny", real);
    ASSERT_TRUE(fresh.initialize_llama_cpp(config, "endless"));
    EXPECT_TRUE(fresh.get_token_length("abc"));
}

// The private socket folder the client and the worker use, made before either does.
std::filesystem::path make_socket_folder(const std::filesystem::path& runtime_dir) {
    const auto folder = runtime_dir / "razuvod";
    std::filesystem::create_directory(folder);
    // Set explicitly, since the mode of a new folder depends on the umask.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder;
}

TEST_F(LLMClientTest, AWorkerStartedWithoutARelayDoesNotInheritARelayName) {
    // Puts a relay name in the client's own environment, which a child would inherit unless the
    // client takes it out.
    ScopedEnv inherited("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME", "inherited-log");
    LLMClient llm = client();
    // A folder where the relay's socket belongs keeps the relay from starting.
    ASSERT_TRUE(std::filesystem::create_directory(make_socket_folder(dir_.path()) /
                                                  (llm.service_name() + "-log.sock")));
    // The relay is optional: the worker starts and answers without it, and the client logs a
    // warning.
    ASSERT_TRUE(llm.get_token_length("abcd"));
    EXPECT_TRUE(logged(rzlog::Level::Warn, "Failed to start LLM IPC log server"));

    const auto pids = started();
    ASSERT_EQ(pids.size(), 1u);
    const std::string environment = read_file(fmt::format("/proc/{}/environ", pids[0]));
    EXPECT_NE(environment.find("RAZUVOD_LLM_PROCESS_SERVICE_NAME=" + llm.service_name() + '\0'),
              std::string::npos);
    // The variable must be missing altogether, be it with the inherited value or with this
    // client's own name.
    EXPECT_EQ(environment.find("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME="), std::string::npos)
        << environment;
}

TEST_F(LLMClientTest, AStartingWorkerKeepsTheNewestFiveWorkerLogsOfItsFolder) {
    const auto folder = make_socket_folder(dir_.path());
    // The second number is the time in the name; it rises with the pid below, so 1007 is the
    // newest log.
    const auto worker_log = [](int pid, long millis) {
        return fmt::format("razuvod-llm-process-server-{}-{}.log", pid, millis);
    };
    // Seven earlier workers' logs, oldest first (their ids above any real one), and files that
    // only look alike.
    for (int i = 1; i <= 7; ++i) {
        std::ofstream(folder / worker_log(9000000 + i, 1000 + i)) << "old";
    }
    // The log names among these differ from the pattern in one spot: no "server" part, another
    // ending, or a pid that is not a number. They must survive the clean-up.
    const std::vector<std::string> unrelated = {"notes.txt", "razuvod-llm-process-1001.log",
                                                "razuvod-llm-process-server-101-1001.txt",
                                                "razuvod-llm-process-server-x-1.log"};
    for (const std::string& name : unrelated) {
        std::ofstream(folder / name) << "kept";
    }

    LLMClientOptions real = options();
    real.executable = RZ_REAL_WORKER;
    real.ready_window = 60s;
    LLMClient llm = LLMClient::new_with_model_label("logs", real);
    // Starting the worker is what triggers the clean-up; no request for a model is needed.
    ASSERT_TRUE(llm.ensure_server_ready());
    const pid_t worker = worker_of(llm.service_name()).value();

    std::vector<std::string> worker_logs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // One of the look-alikes passes the test of beginning and ending, so the unrelated names
        // are taken out by comparison.
        if (name.starts_with("razuvod-llm-process-server-") && name.ends_with(".log") &&
            std::find(unrelated.begin(), unrelated.end(), name) == unrelated.end()) {
            worker_logs.push_back(name);
        }
    }
    // The starting worker's own log, and the four newest earlier ones.
    const auto own = std::find_if(worker_logs.begin(), worker_logs.end(), [&](const auto& name) {
        return name.starts_with(fmt::format("razuvod-llm-process-server-{}-", worker));
    });
    ASSERT_NE(own, worker_logs.end());
    // Its name holds a pid and a time that differ on each run, so it is taken out before the exact
    // comparison.
    worker_logs.erase(own);
    // A directory is listed in no fixed order.
    std::sort(worker_logs.begin(), worker_logs.end());
    // Seven old logs and the new one make eight; keeping five leaves the new one and the old
    // numbers 4 to 7.
    EXPECT_EQ(worker_logs,
              (std::vector<std::string>{worker_log(9000004, 1004), worker_log(9000005, 1005),
                                        worker_log(9000006, 1006), worker_log(9000007, 1007)}));
    for (const std::string& name : unrelated) {
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    }
}

TEST_F(LLMClientTest, AWorkerThatLeftByItselfGetsAFreshRelayWhenRespawned) {
    constexpr std::string_view RUNNING = "LLM IPC server is running. Waiting for requests...";
    LLMClientOptions real = options();
    real.executable = RZ_REAL_WORKER;
    real.ready_window = 60s;
    LLMClient llm = LLMClient::new_with_model_label("relay", real);
    ASSERT_TRUE(llm.ensure_server_ready());
    sink->wait_for(RUNNING);  // relayed from the worker
    const pid_t first = worker_of(llm.service_name()).value();

    // The worker leaves without a reset; its relay ends quietly with the connection.
    ASSERT_TRUE(LLMClient::send_single_request_raw<Unit>(
        llm.service_name(), {LLMProcessRequest::Shutdown{}}, std::nullopt, false));
    sink->wait_for("LLM log server is shutting down");
    // The end of the connection must count as a normal close for the relay, not as a failed read.
    EXPECT_EQ(sink->count("LLM log server failed to read length"), 0U);
    // Waits until the worker is a zombie, state Z after the name in brackets. It has then surely
    // ended, while the client has not yet waited for it and must find that out in the next call.
    while (read_file(fmt::format("/proc/{}/stat", first)).find(") Z ") == std::string::npos) {
        std::this_thread::yield();
    }

    ASSERT_TRUE(llm.ensure_server_ready());
    EXPECT_NE(worker_of(llm.service_name()), first);
    // The 2 asks for the second such record; the first came from the worker that left.
    sink->wait_for(RUNNING, 2);  // the new worker's records reach the log again
    // One relay per worker: the old one cannot be used again after its connection ended.
    EXPECT_EQ(sink->count("Starting LLM log server"), 2U);
}

// Every socket of a worker (requests, the log relay, each stream's cancel) under a runtime folder
// in which their paths would pass sun_path's 107 bytes: they go to this user's folder in the
// temporary folder, and streams and cancels work as anywhere.
TEST_F(LLMClientTest, EverySocketWorksUnderARuntimeFolderTooLongForItsPaths) {
    constexpr std::string_view RUNNING = "LLM IPC server is running. Waiting for requests...";
    // Forty more characters lengthen the folder enough to push the socket paths over the limit.
    const std::filesystem::path runtime = dir_.path() / std::string(40, 'r');
    std::filesystem::create_directory(runtime);
    ScopedEnv long_runtime("XDG_RUNTIME_DIR", runtime.c_str());
    // The sockets that move to the temporary folder thus still stay within this test's own folder.
    ScopedEnv temporary("TMPDIR", dir_.path().c_str());
    LLMClientOptions real = options();
    real.executable = RZ_REAL_WORKER;
    real.ready_window = 60s;
    real.query_timeout = 60s;
    LLMClient llm = LLMClient::new_with_model_label("long", real);
    LlamaCppConfig config;
    config.model_path = "texts";
    auto loaded = llm.initialize_llama_cpp(config, "long");
    ASSERT_TRUE(loaded) << loaded.error();
    sink->wait_for(RUNNING);  // relayed from the worker
    // The relay's socket has to move as well; if it could not be bound, the client would log this
    // warning and go on without it.
    EXPECT_FALSE(logged(rzlog::Level::Warn, "Failed to start LLM IPC log server"));

    std::vector<StreamingChoice> items;
    auto stream = llm.stream_prompt(CompletionRequest{});
    while (auto item = stream.next()) {
        ASSERT_TRUE(*item) << item->error();
        items.push_back(**item);
    }
    EXPECT_EQ(items, (std::vector<StreamingChoice>{
                         {StreamingChoice::Text{"a"}},
                         {StreamingChoice::Text{"b"}},
                         {StreamingChoice::Finished{CompletionFinishReason::Stop}}}));

    // A consumer gone while the worker holds its second item back reaches the worker through
    // the stream's cancel socket; the gate then lets the worker end the stream.
    config.model_path = "gated";
    ASSERT_TRUE(llm.initialize_llama_cpp(config, "gated"));
    {
        auto gated = llm.stream_prompt(CompletionRequest{});
        auto first = gated.next();
        ASSERT_TRUE(first && *first) << (first ? first->error().debug_string() : "no item");
    }
    // Must come before the gate is opened, or the worker could finish the stream before the cancel
    // reached it.
    sink->wait_for("Received LLM stream cancel request.");
    std::ofstream(runtime / "gate").put('\n');
    // An answer shows that the cancelled stream has let go of the client's queue and that the
    // worker goes on serving.
    EXPECT_TRUE(llm.get_token_length("abc"));
}

}  // namespace
}  // namespace razuvod::engine::llm::process
