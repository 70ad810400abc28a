#pragma once

#include <string>

#include "runtime/clock.hpp"
#include "services/cloud/http_limits.hpp"
#include "services/transcriber.hpp"

namespace razuvod::engine {

// The cloud service's public address; a setting can point the recogniser elsewhere.
inline constexpr std::string_view DEFAULT_TRANSCRIPTION_SERVICE = "https://api.openai.com";

struct OpenAITranscriberOptions {
    // Scheme, host and optional port, without a trailing slash.
    std::string base_address = std::string(DEFAULT_TRANSCRIPTION_SERVICE);
    // Times the waits between attempts.
    const rt::Clock* clock = &rt::real_clock();
    // Time-outs and reply size of each request.
    HttpLimits limits{};
};

// The recogniser that sends each piece of audio to the cloud transcription service and returns
// its text as one segment. Loads nothing; the prompt, glossary and language are not sent.
// The API key is never logged and appears in no debug form. A request that stalls gives up
// after the limits' time-outs; stopping the calling task abandons it (TaskAborted).
class OpenAITranscriber final : public Transcriber {
  public:
    // A reply outside 200..299 is retried after this wait, up to MAX_ATTEMPTS requests in all.
    static constexpr std::chrono::seconds RETRY_WAIT{2};
    static constexpr int MAX_ATTEMPTS = 10;

    explicit OpenAITranscriber(std::string api_key, OpenAITranscriberOptions options = {});
    ~OpenAITranscriber() override;

    Result<void> set_event_listener(EventListener listener) override;
    // Sends Ready.
    Result<void> load() override;
    // May be called at any time, also before load.
    Result<TranscriptionResult> transcribe(TranscribeData data) override;
    // Sends Finished.
    Result<void> unload() override;

  private:
    std::string api_key_;
    OpenAITranscriberOptions options_;
    EventListener event_listener_;
};

}  // namespace razuvod::engine
