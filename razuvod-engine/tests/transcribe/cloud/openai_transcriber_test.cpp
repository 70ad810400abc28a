// The cloud recogniser against a loopback HTTP server.

#include "transcribe/cloud/openai_transcriber.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "error/engine_error.hpp"
#include "error/http_error.hpp"
#include "json/read_error.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/spawn.hpp"
#include "transcribe/cloud/transcription_reply.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

// The tests that build a transcriber pass this value, and expect_key_not_logged searches the log
// for it as a substring. It must not be empty, because an empty string is found at position 0 of
// every text.
constexpr std::string_view API_KEY = "sk-test-7f3a9c-secret";

struct Reply {
    int status;
    std::string body;
};

// What the server saw of one request.
struct SeenRequest {
    // The fields keep their empty, 0 or false values when the header or form part is absent, so a
    // malformed request shows up as a failed comparison in the test and not as an error in the
    // handler.
    std::string authorization;
    std::string model;
    std::string file_name;
    std::string file_type;
    std::size_t file_size = 0;
    bool file_is_wav = false;
};

// Answers POST /v1/audio/transcriptions with the scripted replies, in order.
class ScriptedService {
  public:
    explicit ScriptedService(std::vector<Reply> replies)
        : replies_(replies.begin(), replies.end()) {
        server_.Post("/v1/audio/transcriptions",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         // The handler runs on a server thread while the test reads the results
                         // from its own. The lock is held to the end of the handler, so recording
                         // a request and taking its reply form one step.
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
                             // A WAV file opens with the letters RIFF. Content shorter than four
                             // bytes simply compares unequal, so an empty upload leaves the flag
                             // false.
                             seen.file_is_wav = file.content.compare(0, 4, "RIFF") == 0;
                         }
                         // The request is recorded before its reply goes out. Once a client has
                         // its answer, requests() already holds the entry, and the counts checked
                         // after a transcription are complete.
                         requests_.push_back(seen);
                         arrived_.notify_all();
                         // When the script has run out, further requests get a 500 with an empty
                         // object. An unplanned extra request is therefore still answered and
                         // shows up in the request count.
                         const Reply reply = replies_.empty() ? Reply{500, "{}"} : replies_.front();
                         if (!replies_.empty()) {
                             replies_.pop_front();
                         }
                         response.status = reply.status;
                         response.set_content(reply.body, "application/json");
                     });
        // Bound and listening before the accept loop starts, so requests can come at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ScriptedService() {
        // The stop has to come before the join: the thread ends only when listen_after_bind
        // returns.
        server_.stop();
        thread_.join();
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<SeenRequest> requests() {
        // The copy is made under the lock, so the caller can walk through it while the server goes
        // on recording.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Blocks until `count` requests have arrived.
    void wait_for_requests(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count covers all requests since construction, not new ones, so the call returns at
        // once if enough have already come. There is no time limit: count must be a number the
        // transcriber really reaches.
        arrived_.wait(lock, [&] { return requests_.size() >= count; });
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards replies_ and requests_, which the server thread and the test thread share; arrived_
    // is signalled when requests_ grows.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Reply> replies_;
    std::vector<SeenRequest> requests_;
};

// A loopback port that accepts connections and closes them without a reply.
class DroppingPort {
  public:
    DroppingPort() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the system pick a free one.
        // getsockname reads the chosen number back after the bind, and ntohs turns it into host
        // byte order.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 4);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts once the socket is listening and the port is known. It serves a single
        // connection, which is enough for a test that expects no second attempt.
        thread_ = std::thread([this] {
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client >= 0) {
                // Reading once makes the thread wait until the client has begun to send. The close
                // then ends a connection already in use, and the client is left without a status
                // line.
                char buffer[4096];
                (void)::recv(client, buffer, sizeof buffer, 0);
                ::close(client);
            }
        });
    }
    ~DroppingPort() {
        ::shutdown(socket_, SHUT_RDWR);
        // The shutdown wakes accept if no client ever came; otherwise this join could wait for
        // ever. The descriptor is closed only after the join, because the thread may still be
        // using it.
        thread_.join();
        ::close(socket_);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
};

AudioSampleUnsized three_and_a_half_seconds() {
    // One channel of 56000 samples at 16000 per second lasts 56000 / 16000 = 3.5 seconds. As
    // 32-bit floats the samples fill 224000 bytes, the figure the upload size is checked against.
    return AudioSampleUnsized::create({std::vector<float>(56000, 0.1f)},
                                      AudioSpec{1, 16000, 32, AudioFormat::F32})
        .value();
}

class OpenAITranscriberTest : public log::testing::LogCaptureTest {
  protected:
    // Runs one transcription on its own task, driving its `expected_waits` waits with the fake
    // clock.
    Result<TranscriptionResult> transcribe_with(const std::string& address,
                                                ScriptedService* service = nullptr,
                                                int expected_waits = 0) {
        // The transcriber takes its time from clock_, so its retry waits pass only when the loop
        // below advances that clock. The task refers to this local object and is joined before the
        // function returns.
        OpenAITranscriber transcriber(std::string(API_KEY),
                                      OpenAITranscriberOptions{address, &clock_});
        // The call blocks during its retry waits, so it runs apart from this thread, which has to
        // move the clock meanwhile.
        auto task = rt::spawn("transcribe", [&] {
            return transcriber.transcribe(TranscribeData{.audio = three_and_a_half_seconds()});
        });
        // With expected_waits above 0, service must not be null. For two waits the sequence is
        // request 1, sleep, advance, request 2, sleep, advance, and then the join collects the
        // outcome of request 3.
        for (int wait = 0; wait < expected_waits; ++wait) {
            // Once the request before this wait has arrived, the previous wait is over, so
            // the sleeper counted next is the one this step drives.
            service->wait_for_requests(static_cast<std::size_t>(wait) + 1);
            // The sleeper is awaited first so that the advance falls within the transcriber's wait
            // and not before it has begun.
            clock_.wait_for_sleepers(1);
            clock_.advance(OpenAITranscriber::RETRY_WAIT);
        }
        auto joined = task.join();
        // There are two results here: the outer one tells whether the task itself ended properly,
        // the inner one whether the transcription succeeded. Only the outer one is checked here,
        // since some tests want the inner one to fail.
        EXPECT_TRUE(joined.has_value());
        return std::move(*joined);
    }

    void expect_key_not_logged() {
        // Both the message and the field values are searched, since the key could reach the log
        // through either. A failing field reports its name only, not the value.
        for (const auto& event : sink->events()) {
            EXPECT_EQ(event.message.find(API_KEY), std::string::npos) << event.message;
            for (const auto& [key, value] : event.fields) {
                EXPECT_EQ(value.find(API_KEY), std::string::npos) << key;
            }
        }
    }

    rt::FakeClock clock_;
};

TEST_F(OpenAITranscriberTest, SendsTheFormWithTheBearerTokenAndReturnsOneSegment) {
    ScriptedService service({{200, R"({"text":"hello there"})"}});

    auto result = transcribe_with(service.address());

    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->segments.size(), 1u);
    EXPECT_EQ(result->segments[0].text, "hello there");
    EXPECT_EQ(result->segments[0].start, 0.0f);
    // The reply holds no times. The end of the segment comes from the length of the audio, 3.5
    // seconds, and its start is 0.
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
    // The samples alone take 56000 * 4 = 224000 bytes, so the file must be larger once the WAV
    // header is added. This also shows that they are sent as 32-bit values.
    EXPECT_GT(requests[0].file_size, 56000u * 4);
    // The reply's headers are traced; the key never is.
    EXPECT_FALSE(events().empty());
    // The check for a non-empty log comes first because this search would pass without looking at
    // anything if no event had been captured.
    expect_key_not_logged();
}

TEST_F(OpenAITranscriberTest, RetriesAFailedReplyAfterAWait) {
    ScriptedService service({{500, R"({"error":{"message":"busy"}})"}, {200, R"({"text":""})"}});

    // Two requests have one wait between them. The second reply has an empty text, which still
    // counts as success and gives one segment and not an empty list.
    auto result = transcribe_with(service.address(), &service, 1);

    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->segments.size(), 1u);
    EXPECT_EQ(result->segments[0].text, "");
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(OpenAITranscriberTest, GivesUpAfterTenFailedRepliesWithTheServiceMessage) {
    ScriptedService service(
        std::vector<Reply>(10, Reply{401, R"({"error":{"message":"Incorrect API key"}})"}));

    // Ten requests have nine gaps, so the clock is driven nine times. A wait after the tenth reply
    // would find nobody to advance the clock, and the join would hang. The 401 status does not cut
    // the attempts short.
    auto result = transcribe_with(service.address(), &service, 9);

    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::InternetConnection));
    EXPECT_EQ(result.error().error().to_string(),
              "Internet connection error: Failed to transcribe audio: Incorrect API key");
    EXPECT_EQ(service.requests().size(), 10u);
    expect_key_not_logged();
}

TEST_F(OpenAITranscriberTest, AMalformedReplyIsTheReadersError) {
    // The status is 200, so the body is read as a success. The parse failure is returned without
    // another attempt: no waits are driven here, and a retry would block on the fake clock.
    ScriptedService service({{200, "<html>not json</html>"}});

    auto result = transcribe_with(service.address());

    ASSERT_FALSE(result.has_value());
    EXPECT_NE(downcast<json::ReadError>(result.error().error()), nullptr) << result.error();
}

TEST_F(OpenAITranscriberTest, NoReplyIsALostConnectionWithoutRetry) {
    DroppingPort dropping;

    auto result = transcribe_with(dropping.address());

    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::InternetConnection));
    EXPECT_EQ(result.error().error().to_string(),
              "Internet connection error: Failed to transcribe audio: Internet lost connection");
    // The error has two levels. The top one carries the text for the user, and the next one is of
    // kind Internet and keeps the HTTP error that caused it.
    const ErrorStack* cause = result.error().next();
    ASSERT_NE(cause, nullptr);
    ASSERT_TRUE(root_is(*cause, EngineError::Kind::Internet));
    EXPECT_NE(root_engine_error(*cause)->http_error(), nullptr);
}

TEST_F(OpenAITranscriberTest, LoadAndUnloadOnlyReport) {
    // No server is started for this test, so the success of load and unload does not depend on an
    // answer from the service.
    OpenAITranscriber transcriber(std::string(API_KEY),
                                  OpenAITranscriberOptions{"http://0.0.0.0:9"});
    std::vector<transcribe::TranscriberEvent::Kind> seen;
    ASSERT_TRUE(transcriber
                    .set_event_listener(
                        [&](transcribe::TranscriberEvent event) { seen.push_back(event.kind()); })
                    .has_value());
    EXPECT_TRUE(transcriber.load().has_value());
    EXPECT_TRUE(transcriber.unload().has_value());
    // The order is part of the check: Ready comes from load and Finished from unload, with no
    // other event between or after them.
    EXPECT_EQ(seen, (std::vector{transcribe::TranscriberEvent::Kind::Ready,
                                 transcribe::TranscriberEvent::Kind::Finished}));
}

TEST(CloudReplies, ReadTextOrTheMissingFieldError) {
    struct Case {
        std::string body;
        std::optional<std::string> text;
    };
    // A number under text, or an array in place of the object, is reported as the missing field
    // too, with no separate message for a wrong type. An empty string is a valid text.
    const std::vector<Case> cases{
        {R"({"text":"こんにちは"})", "こんにちは"},
        {R"({"text":""})", ""},
        {R"({"other":"x"})", std::nullopt},
        {R"({"text":5})", std::nullopt},
        {R"(["text"])", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = read_success_reply(c.body, 1500ms);
        if (c.text) {
            ASSERT_TRUE(result.has_value()) << c.body;
            EXPECT_EQ(result->segments.at(0).text, *c.text);
            // The second argument of read_success_reply is the audio length: 1500 ms becomes a
            // segment end of 1.5 seconds.
            EXPECT_FLOAT_EQ(result->segments.at(0).end, 1.5f);
        } else {
            ASSERT_FALSE(result.has_value()) << c.body;
            EXPECT_EQ(result.error().error().to_string(),
                      "Transcription error: Missing field: text");
        }
    }
}

TEST(CloudReplies, ErrorRepliesCarryTheServiceMessageOrUnknownError) {
    // The message is used only when error is an object with a message in it. A flat string,
    // another key or no error at all falls back to the fixed text.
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
    // A body that is not JSON gives the reader's error in place of the connection error, so
    // callers can tell the two apart.
    EXPECT_NE(downcast<json::ReadError>(read_error_reply("oops").error()), nullptr);
}

}  // namespace
}  // namespace razuvod::engine
