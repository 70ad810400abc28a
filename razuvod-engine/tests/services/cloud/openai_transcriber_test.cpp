// The cloud recogniser against a loopback HTTP server.

#include "services/cloud/openai_transcriber.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
// A client that gives up closes its socket while the server still writes: no SIGPIPE for that.
#define CPPHTTPLIB_SEND_FLAGS MSG_NOSIGNAL
#include <httplib.h>

#include "error/engine_error.hpp"
#include "error/http_error.hpp"
#include "json/read_error.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/spawn.hpp"
#include "services/cloud/transcription_http.hpp"
#include "services/cloud/transcription_reply.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

// Tests send this key and then search the captured log for the same text.
constexpr std::string_view API_KEY = "sk-test-7f3a9c-secret";

// One scripted answer: the HTTP status and the body, which is sent as JSON whatever it holds.
struct Reply {
    int status;
    std::string body;
};

// What the server saw of one request.
struct SeenRequest {
    // The text fields stay empty when the request lacks that header or form part, so a test sees
    // the gap as a failed comparison.
    std::string authorization;
    std::string model;
    std::string file_name;
    std::string file_type;
    std::size_t file_size = 0;
    bool file_is_wav = false;
};

// An httplib server on a loopback port; `routes` installs its handlers before it listens.
// Declared after the state its handlers use, so it stops first.
class LoopbackServer {
  public:
    // The routes are installed while the owner is still being constructed. Their handlers capture
    // the owner, so the owner declares its LoopbackServer last, when the state they use already
    // exists.
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes) {
        routes(server_);
        // Bound and listening before the accept loop starts, so requests can come at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop() before the server runs would be lost and the thread never end.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    // stop() ends the accept loop, and the join then waits for the server thread, which first lets
    // running handlers finish. A handler that blocks forever would therefore hang this destructor.
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// The addresses given to the client hold no path, so a request reaches a handler only if the
// client adds this one itself.
constexpr const char* SERVICE_PATH = "/v1/audio/transcriptions";

// Answers POST /v1/audio/transcriptions with the scripted replies, in order.
class ScriptedService {
  public:
    explicit ScriptedService(std::vector<Reply> replies)
        : replies_(replies.begin(), replies.end()), server_([this](httplib::Server& server) {
              server.Post(SERVICE_PATH,
                          [this](const httplib::Request& request, httplib::Response& response) {
                              answer(request, response);
                          });
          }) {}

    std::string address() const { return server_.address(); }
    // Returns a copy made under the lock, since the server's threads may still be adding requests.
    std::vector<SeenRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Blocks until `count` requests have arrived.
    void wait_for_requests(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count covers all requests since the start. The predicate is checked before sleeping,
        // so a request that came earlier isn't missed.
        arrived_.wait(lock, [&] { return requests_.size() >= count; });
    }

  private:
    // Runs on a server thread. The lock is held throughout, so requests that overlap still take
    // one reply each, in script order. The request is noted before its reply goes out, so
    // wait_for_requests() can return before the client has the answer.
    void answer(const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        SeenRequest seen;
        seen.authorization = request.get_header_value("Authorization");
        if (request.has_file("model")) {
            seen.model = request.get_file_value("model").content;
        }
        if (request.has_file("file")) {
            const auto file = request.get_file_value("file");
            seen.file_name = file.filename;
            seen.file_type = file.content_type;
            seen.file_size = file.content.size();
            // A body shorter than four bytes simply compares unequal, so it needs no length check.
            seen.file_is_wav = file.content.compare(0, 4, "RIFF") == 0;
        }
        requests_.push_back(seen);
        arrived_.notify_all();
        // Once the script is used up, or if it was empty, further requests get status 500. They
        // are still recorded, so an unexpected retry shows in the count.
        const Reply reply = replies_.empty() ? Reply{500, "{}"} : replies_.front();
        if (!replies_.empty()) {
            replies_.pop_front();
        }
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Reply> replies_;
    std::vector<SeenRequest> requests_;
    LoopbackServer server_;
};

// Takes each request in and never answers, until it is dropped.
class SilentService {
  public:
    SilentService()
        : server_([this](httplib::Server& server) {
              server.Post(SERVICE_PATH, [this](const httplib::Request&, httplib::Response&) {
                  std::unique_lock lock(mutex_);
                  // One condition variable serves both directions: this wakes the test in
                  // wait_for_request(), and the handler then sleeps on it until the destructor
                  // sets released_. Each side checks its own predicate, so a wake-up meant for the
                  // other does no harm.
                  ++requests_;
                  changed_.notify_all();
                  changed_.wait(lock, [&] { return released_; });
              });
          }) {}
    // This body runs before server_ is destroyed. Without the release, the handler would stay
    // blocked and the server's join would not return. The lock is dropped at the end of the body,
    // which lets the handler wake and leave.
    ~SilentService() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::string address() const { return server_.address(); }
    // Blocks until a request has arrived.
    void wait_for_request() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return requests_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    bool released_ = false;
    LoopbackServer server_;
};

// Answers with status 200 and a body that never ends; counts the body bytes it sent.
class EndlessService {
  public:
    EndlessService()
        : server_([this](httplib::Server& server) {
              server.Post(SERVICE_PATH,
                          [this](const httplib::Request&, httplib::Response& response) {
                              ++requests_;
                              // httplib calls the provider again and again for as long as it
                              // returns true and the connection holds, so the body has no end of
                              // its own.
                              response.set_chunked_content_provider(
                                  "application/json", [this](std::size_t, httplib::DataSink& sink) {
                                      static const std::string chunk(64 * 1024, ' ');
                                      // The write fails once the client has closed the connection.
                                      // Returning false then ends the response, so the server
                                      // thread can be joined.
                                      if (!sink.write(chunk.data(), chunk.size())) {
                                          return false;
                                      }
                                      // Counted only after a successful write. The total may
                                      // include bytes that are still in socket buffers and that
                                      // the client hasn't read.
                                      sent_ += chunk.size();
                                      return true;
                                  });
                          });
          }) {}

    std::string address() const { return server_.address(); }
    int requests() const { return requests_; }
    std::size_t sent() const { return sent_; }

  private:
    // Atomic because a server thread writes the counters while the test thread reads them.
    std::atomic<int> requests_ = 0;
    std::atomic<std::size_t> sent_ = 0;
    LoopbackServer server_;
};

// A loopback port that accepts connections and closes them without a reply.
class DroppingPort {
  public:
    DroppingPort() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system picks a free one at bind; getsockname() below reads
        // it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 4);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Serves a single connection: it reads what has arrived, up to 4096 bytes, closes the
        // socket and ends. A second attempt by the client would get no such handling.
        thread_ = std::thread([this] {
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client >= 0) {
                char buffer[4096];
                (void)::recv(client, buffer, sizeof buffer, 0);
                ::close(client);
            }
        });
    }
    // The shutdown wakes accept() if no client ever came, so the join can return. The socket is
    // closed only after the join, when the thread can no longer be using its descriptor.
    ~DroppingPort() {
        ::shutdown(socket_, SHUT_RDWR);
        thread_.join();
        ::close(socket_);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// One channel of 56000 samples at 16000 Hz: 56000 / 16000 = 3.5 s.
AudioSampleUnsized three_and_a_half_seconds() {
    return AudioSampleUnsized::create({std::vector<float>(56000, 0.1f)},
                                      AudioSpec{1, 16000, 32, AudioFormat::F32})
        .value();
}

class OpenAITranscriberTest : public log::testing::LogCaptureTest {
  protected:
    // The transcriber gets a pointer to clock_, so its retry waits are under the test's control. A
    // test that needs other limits changes limits_ before calling this.
    OpenAITranscriber transcriber_for(const std::string& address) {
        return OpenAITranscriber(std::string(API_KEY),
                                 OpenAITranscriberOptions{address, &clock_, limits_});
    }

    // The task holds the transcriber by reference, so the caller must join the task before the
    // transcriber goes out of scope.
    static rt::JoinHandle<Result<TranscriptionResult>> spawn_transcription(
        OpenAITranscriber& transcriber) {
        return rt::spawn("transcribe", [&transcriber] {
            return transcriber.transcribe(TranscribeData{.audio = three_and_a_half_seconds()});
        });
    }

    // Runs one transcription on its own task, driving its `expected_waits` waits with the fake
    // clock.
    Result<TranscriptionResult> transcribe_with(const std::string& address,
                                                ScriptedService* service = nullptr,
                                                int expected_waits = 0) {
        OpenAITranscriber transcriber = transcriber_for(address);
        auto task = spawn_transcription(transcriber);
        // With no expected waits the loop doesn't run and service may stay null; a caller that
        // expects waits must pass it. A retry beyond expected_waits would sleep on a clock that
        // nobody moves, and the join below would not return.
        for (int wait = 0; wait < expected_waits; ++wait) {
            // Once the request before this wait has arrived, the previous wait is over, so
            // the sleeper counted next is the one this step drives.
            service->wait_for_requests(static_cast<std::size_t>(wait) + 1);
            // The clock moves only when the task is known to be asleep, and by one full retry
            // wait, so the test spends no real time on it.
            clock_.wait_for_sleepers(1);
            clock_.advance(OpenAITranscriber::RETRY_WAIT);
        }
        // There are two layers of result: the outer one tells whether the task ran to its end, the
        // inner one is the transcription's own success or error.
        auto joined = task.join();
        EXPECT_TRUE(joined.has_value());
        return std::move(*joined);
    }

    // Looks in both the message and the field values of each captured event. A failure names the
    // field, not its value.
    void expect_key_not_logged() {
        for (const auto& event : sink->events()) {
            EXPECT_EQ(event.message.find(API_KEY), std::string::npos) << event.message;
            for (const auto& [key, value] : event.fields) {
                EXPECT_EQ(value.find(API_KEY), std::string::npos) << key;
            }
        }
    }

    rt::FakeClock clock_;
    HttpLimits limits_;
};

// The lost-connection error of a request without a reply; gives the client's error under it.
const HttpError* expect_lost_connection(const Result<TranscriptionResult>& result) {
    EXPECT_FALSE(result.has_value());
    // EXPECT lets the function go on after a failure, so this return keeps error() from being
    // called on a success.
    if (result.has_value()) {
        return nullptr;
    }
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::InternetConnection));
    EXPECT_EQ(result.error().error().to_string(),
              "Internet connection error: Failed to transcribe audio: Internet lost connection");
    // The top error is what the user sees; the entry below it must be the HTTP client's own error,
    // of kind Internet.
    const ErrorStack* cause = result.error().next();
    if (cause == nullptr || !root_is(*cause, EngineError::Kind::Internet)) {
        ADD_FAILURE() << "no client error under " << result.error();
        return nullptr;
    }
    // The pointer doesn't own the error. The stall test keeps the result alive while it reads from
    // it.
    return root_engine_error(*cause)->http_error().get();
}

TEST_F(OpenAITranscriberTest, SendsTheFormWithTheBearerTokenAndReturnsOneSegment) {
    ScriptedService service({{200, R"({"text":"hello there"})"}});

    auto result = transcribe_with(service.address());

    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->segments.size(), 1u);
    EXPECT_EQ(result->segments[0].text, "hello there");
    EXPECT_EQ(result->segments[0].start, 0.0f);
    // The reply holds only text, so the segment's times come from the audio: it starts at 0 and
    // ends at its length of 3.5 s.
    EXPECT_FLOAT_EQ(result->segments[0].end, 3.5f);
    EXPECT_EQ(result->segments[0].tokens, std::nullopt);
    EXPECT_EQ(result->language, std::nullopt);
    EXPECT_EQ(result->language_probability, std::nullopt);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, "Bearer " + std::string(API_KEY));
    EXPECT_EQ(requests[0].model, "gpt-4o-transcribe");
    EXPECT_EQ(requests[0].file_name, "audio.wav");
    EXPECT_EQ(requests[0].file_type, "audio/wav");
    EXPECT_TRUE(requests[0].file_is_wav);
    // The samples alone take 56000 * 4 = 224000 bytes, and the WAV header comes on top, hence
    // strictly greater.
    EXPECT_GT(requests[0].file_size, 56000u * 4);
    // The reply's headers are traced; the key never is.
    EXPECT_FALSE(events().empty());
    // This check would pass on an empty log as well, which is why the line above first asks for
    // events.
    expect_key_not_logged();
}

TEST_F(OpenAITranscriberTest, RetriesAFailedReplyAfterAWait) {
    // One failure and one success need one wait between them. The empty text of the second reply
    // still counts as a success and gives a segment.
    ScriptedService service({{500, R"({"error":{"message":"busy"}})"}, {200, R"({"text":""})"}});

    auto result = transcribe_with(service.address(), &service, 1);

    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->segments.size(), 1u);
    EXPECT_EQ(result->segments[0].text, "");
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(OpenAITranscriberTest, GivesUpAfterTenFailedRepliesWithTheServiceMessage) {
    ScriptedService service(
        std::vector<Reply>(10, Reply{401, R"({"error":{"message":"Incorrect API key"}})"}));

    // Ten attempts have nine waits between them. A wait after the tenth failure would leave the
    // task asleep and the join hanging.
    auto result = transcribe_with(service.address(), &service, 9);

    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::InternetConnection));
    EXPECT_EQ(result.error().error().to_string(),
              "Internet connection error: Failed to transcribe audio: Incorrect API key");
    EXPECT_EQ(service.requests().size(), 10u);
    expect_key_not_logged();
}

TEST_F(OpenAITranscriberTest, AMalformedReplyIsTheReadersError) {
    // The status is 200, so the failure lies in the body alone. No wait is driven here, so the
    // error has to come back without a retry.
    ScriptedService service({{200, "<html>not json</html>"}});

    auto result = transcribe_with(service.address());

    ASSERT_FALSE(result.has_value());
    EXPECT_NE(downcast<json::ReadError>(result.error().error()), nullptr) << result.error();
}

TEST_F(OpenAITranscriberTest, NoReplyIsALostConnectionWithoutRetry) {
    // No wait is driven for this call, so the test can finish only if the lost connection is
    // reported at once.
    DroppingPort dropping;

    auto result = transcribe_with(dropping.address());

    EXPECT_NE(expect_lost_connection(result), nullptr);
}

TEST_F(OpenAITranscriberTest, AStalledServiceIsALostConnectionAfterTheStallTimeout) {
    SilentService service;
    // Set before transcribe_with() builds the transcriber. The fake clock isn't moved in this
    // test, so the second passes in real time.
    limits_.stall_timeout = 1s;

    auto result = transcribe_with(service.address());

    const HttpError* cause = expect_lost_connection(result);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code(), CURLE_OPERATION_TIMEDOUT) << cause->message();
}

TEST_F(OpenAITranscriberTest, StoppingTheTaskAbandonsAStalledTransfer) {
    // With the default time-outs only the stop request can end this transfer in time.
    SilentService service;
    OpenAITranscriber transcriber = transcriber_for(service.address());

    auto task = spawn_transcription(transcriber);
    // Aborting only after the request has reached the server makes sure that the stop meets a
    // transfer under way, not a task that hasn't begun.
    service.wait_for_request();
    task.abort();
    auto joined = task.join();

    // Here the outer result fails: the task ends as cancelled and gives no transcription result,
    // unlike the other error tests.
    ASSERT_FALSE(joined.has_value());
    EXPECT_TRUE(joined.error().is_cancelled()) << joined.error().text();
}

TEST_F(OpenAITranscriberTest, AnEndlessReplyIsCutOffAtTheCap) {
    EndlessService service;

    auto result = transcribe_with(service.address());

    ASSERT_FALSE(result.has_value());
    // The root kind is Internet, not InternetConnection as for a lost connection or an error
    // reply.
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::Internet));
    EXPECT_EQ(result.error().error().to_string(),
              "Internet request error: The reply is larger than 16777216 bytes");
    // The cap of 16777216 bytes is 256 chunks of 65536. Going over it takes a byte of the 257th
    // chunk, and the first 256 were counted before that one was written, so the count has reached
    // the cap by now.
    EXPECT_GE(service.sent(), DEFAULT_MAX_REPLY_BYTES);
    EXPECT_EQ(service.requests(), 1);
}

TEST_F(OpenAITranscriberTest, LoadAndUnloadOnlyReport) {
    // The test starts no service, as loading and unloading must succeed without one.
    OpenAITranscriber transcriber(std::string(API_KEY),
                                  OpenAITranscriberOptions{"http://0.0.0.0:9"});
    std::vector<transcribe::TranscriberEvent::Kind> seen;
    // The listener is set before load(), so the Ready event is caught too.
    ASSERT_TRUE(transcriber
                    .set_event_listener(
                        [&](transcribe::TranscriberEvent event) { seen.push_back(event.kind()); })
                    .has_value());
    EXPECT_TRUE(transcriber.load().has_value());
    EXPECT_TRUE(transcriber.unload().has_value());
    EXPECT_EQ(seen, (std::vector{transcribe::TranscriberEvent::Kind::Ready,
                                 transcribe::TranscriberEvent::Kind::Finished}));
}

TEST(CloudRequest, AFormThatCannotBeBuiltIsNeverSent) {
    struct Case {
        MimeCalls calls;
        std::string message;
    };
    // Starts from the real libcurl calls and replaces one of them, so the form is built as usual
    // up to the step under test. The parameter is a plain function pointer, so the lambdas given
    // to it can't capture anything.
    const auto failing = [](void (*change)(MimeCalls&)) {
        MimeCalls calls = curl_mime_calls();
        change(calls);
        return calls;
    };
    // The expected message names the part where building stopped. A failing name call already
    // stops at "model", while the file name and type calls first matter for "file".
    const std::vector<Case> cases{
        {failing([](MimeCalls& c) { c.init = [](CURL*) -> curl_mime* { return nullptr; }; }),
         "Out of memory: creating the form"},
        {failing([](MimeCalls& c) {
             c.addpart = [](curl_mime*) -> curl_mimepart* { return nullptr; };
         }),
         "Out of memory: building the form part \"model\""},
        {failing([](MimeCalls& c) {
             c.name = [](curl_mimepart*, const char*) { return CURLE_OUT_OF_MEMORY; };
         }),
         "Out of memory: building the form part \"model\""},
        // Only the audio's copy fails; the model part before it is built as usual.
        {failing([](MimeCalls& c) {
             c.data = [](curl_mimepart* part, const char* data, std::size_t size) {
                 // Size tells the two parts apart: the model's data is exactly as long as
                 // TRANSCRIPTION_MODEL and goes to the real call, while the much longer audio
                 // fails.
                 return size > TRANSCRIPTION_MODEL.size() ? CURLE_OUT_OF_MEMORY
                                                          : curl_mime_data(part, data, size);
             };
         }),
         "Out of memory: building the form part \"file\""},
        {failing([](MimeCalls& c) {
             c.filename = [](curl_mimepart*, const char*) { return CURLE_OUT_OF_MEMORY; };
         }),
         "Out of memory: building the form part \"file\""},
        {failing([](MimeCalls& c) {
             c.type = [](curl_mimepart*, const char*) { return CURLE_BAD_FUNCTION_ARGUMENT; };
         }),
         "A libcurl function was given a bad argument: building the form part \"file\""},
    };
    // The script is empty, but a request would still be recorded, which the check after the loop
    // relies on.
    ScriptedService service({});
    const std::vector<std::uint8_t> wav = three_and_a_half_seconds().as_wav().value();

    for (const Case& c : cases) {
        auto sent =
            post_transcription(service.address(), std::string(API_KEY), wav, HttpLimits{}, c.calls);
        ASSERT_FALSE(sent.has_value()) << c.message;
        // A form that can't be built is reported with the same kind as a request that got no
        // reply; the message tells them apart.
        EXPECT_EQ(sent.error().kind, HttpFailure::Kind::NoReply);
        EXPECT_EQ(sent.error().error.message(), c.message);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST(CloudReplies, ReadTextOrTheMissingFieldError) {
    struct Case {
        std::string body;
        // No value here means that the body must give the missing-field error.
        std::optional<std::string> text;
    };
    const std::vector<Case> cases{
        {R"({"text":"こんにちは"})", "こんにちは"},
        {R"({"text":""})", ""},
        {R"({"other":"x"})", std::nullopt},
        {R"({"text":5})", std::nullopt},
        {R"(["text"])", std::nullopt},
    };
    for (const Case& c : cases) {
        // The length is passed in by the caller: 1500 ms becomes the segment's end of 1.5 s.
        auto result = read_success_reply(c.body, 1500ms);
        if (c.text) {
            ASSERT_TRUE(result.has_value()) << c.body;
            EXPECT_EQ(result->segments.at(0).text, *c.text);
            EXPECT_FLOAT_EQ(result->segments.at(0).end, 1.5f);
        } else {
            ASSERT_FALSE(result.has_value()) << c.body;
            // A number as the text, or an array in place of the object, gives the same error as an
            // absent field.
            EXPECT_EQ(result.error().error().to_string(),
                      "Transcription error: Missing field: text");
        }
    }
}

TEST(CloudReplies, ErrorRepliesCarryTheServiceMessageOrUnknownError) {
    // The message is taken only from a "message" inside an "error" object. Other valid JSON falls
    // back to the fixed text, including an "error" that is itself a string.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"error":{"message":"quota"}})", "quota"},
        {R"({"error":{"code":1}})", "Unknown error"},
        {R"({"error":"flat"})", "Unknown error"},
        {"{}", "Unknown error"},
    };
    for (const auto& [body, message] : cases) {
        const ErrorStack error = read_error_reply(body);
        EXPECT_TRUE(root_is(error, EngineError::Kind::InternetConnection)) << body;
        EXPECT_EQ(error.error().to_string(),
                  "Internet connection error: Failed to transcribe audio: " + message);
    }
    // A body that isn't JSON has no fallback text: the reader's own error comes back instead.
    EXPECT_NE(downcast<json::ReadError>(read_error_reply("oops").error()), nullptr);
}

}  // namespace
}  // namespace razuvod::engine
