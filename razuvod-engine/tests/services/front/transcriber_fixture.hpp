#pragma once

// A transcriber front over a scripted recogniser and fake speaker-embedding and proofreading
// services, with two output channels and a shared prompt store.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/proofreading.hpp"
#include "engine/event_loop/speaker_embedding.hpp"
#include "engine/event_loop/testing/fake_service.hpp"
#include "error/engine_error.hpp"
#include "json/writer.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/spawn.hpp"
#include "runtime/watch.hpp"
#include "services/front/transcriber_impl.hpp"
#include "services/transcriber.hpp"

namespace razuvod::engine {

inline void PrintTo(const TranscriberState& state, std::ostream* out) {
    std::string text;
    json::Writer writer(text);
    write_json(writer, state);
    *out << text;
}

}  // namespace razuvod::engine

namespace razuvod::engine::testing {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Audio of constant samples.
inline AudioSampleUnsized audio_of(double seconds, std::uint32_t rate = 16'000,
                                   std::uint32_t channels = 1) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    AudioSampleUnsized::Channels samples(channels, std::vector<float>(frames, 0.1f));
    return AudioSampleUnsized::create(std::move(samples),
                                      AudioSpec{channels, rate, 32, AudioFormat::F32})
        .value();
}

inline TranscriptAudioGroup group_of(double seconds, std::uint64_t key = 0,
                                     std::uint32_t rate = 16'000, std::uint32_t channels = 1) {
    return TranscriptAudioGroup{.audio = audio_of(seconds, rate, channels), .group_key = key};
}

// A result of one segment per text (segment i spans i to i + 1 s).
inline TranscriptionResult said(std::vector<std::string> texts,
                                std::optional<Language> language = Language::English,
                                std::optional<float> language_probability = 0.95f) {
    TranscriptionResult result{.language_probability = language_probability, .language = language};
    float start = 0.0f;
    for (std::string& text : texts) {
        result.segments.push_back(
            TranscriptionSegment{.text = std::move(text), .start = start, .end = start + 1.0f});
        start += 1.0f;
    }
    return result;
}

// What the scripted recogniser answers and what it was asked.
struct RecogniserScript {
    std::mutex mutex;
    // One answer per transcription, in order; an empty result once they run out.
    std::deque<Result<TranscriptionResult>> answers;
    std::vector<TranscribeData> received;
    // When set, the transcriber's state as each transcription starts.
    const rt::WatchSender<TranscriberState>* state = nullptr;
    std::vector<TranscriberState> states_seen;
    // The clock the recogniser moves on while it "works".
    rt::FakeClock* clock = nullptr;
    nanoseconds work_time{};
    // When set, run by every transcription as it starts, under the script's lock.
    std::function<void()> on_transcribe;
    Result<void> load_outcome;
    Result<void> unload_outcome;
    int loads = 0;
    int unloads = 0;
};

// A recogniser back-end that plays its script. It reports Loading then Ready on load and
// Finished on unload.
class ScriptedTranscriber final : public Transcriber {
  public:
    explicit ScriptedTranscriber(std::shared_ptr<RecogniserScript> script)
        : script_(std::move(script)) {}

    Result<void> set_event_listener(EventListener listener) override {
        listener_ = std::move(listener);
        return {};
    }

    Result<void> load() override {
        std::unique_lock lock(script_->mutex);
        ++script_->loads;
        Result<void> outcome = script_->load_outcome;
        lock.unlock();
        report(transcribe::TranscriberEvent::loading());
        if (outcome) {
            report(transcribe::TranscriberEvent::ready());
        }
        return outcome;
    }

    Result<TranscriptionResult> transcribe(TranscribeData data) override {
        std::lock_guard lock(script_->mutex);
        script_->received.push_back(std::move(data));
        if (script_->state != nullptr) {
            script_->states_seen.push_back(script_->state->get());
        }
        if (script_->clock != nullptr) {
            script_->clock->advance(script_->work_time);
        }
        if (script_->on_transcribe) {
            script_->on_transcribe();
        }
        if (script_->answers.empty()) {
            return TranscriptionResult{};
        }
        Result<TranscriptionResult> answer = std::move(script_->answers.front());
        script_->answers.pop_front();
        return answer;
    }

    Result<void> unload() override {
        std::unique_lock lock(script_->mutex);
        ++script_->unloads;
        Result<void> outcome = script_->unload_outcome;
        lock.unlock();
        if (outcome) {
            report(transcribe::TranscriberEvent::finished());
        }
        return outcome;
    }

  private:
    void report(transcribe::TranscriberEvent event) {
        if (listener_) {
            listener_(std::move(event));
        }
    }

    std::shared_ptr<RecogniserScript> script_;
    EventListener listener_;
};

// Texts containing this fail in the fake proofreading service.
inline const std::string PROOFREADING_FAILS = "校正失敗";

// What the fake services were asked.
struct ServiceJournal {
    std::mutex mutex;
    std::vector<std::size_t> embedding_sample_counts;
    std::vector<std::string> proofread_texts;
    bool embedding_fails = false;

    std::vector<std::size_t> embeddings() {
        std::lock_guard lock(mutex);
        return embedding_sample_counts;
    }
    std::vector<std::string> proofread() {
        std::lock_guard lock(mutex);
        return proofread_texts;
    }
};

class TranscriberFixture : public log::testing::LogCaptureTest {
  public:
    using Outputs = std::vector<std::vector<TranscriptionOutput>>;

    // Declared before the services, whose handlers share the journal.
    std::shared_ptr<ServiceJournal> journal = std::make_shared<ServiceJournal>();
    std::shared_ptr<RecogniserScript> script = std::make_shared<RecogniserScript>();
    rt::FakeClock clock;
    rt::Watch<TranscriberState> state{TranscriberState{}};
    rt::Channel<std::vector<TranscriptionOutput>> out_a{64};
    rt::Channel<std::vector<TranscriptionOutput>> out_b{64};
    SharedPromptStore prompt_store = make_shared_prompt_store();

    // The speaker embedding answers one value, the number of samples it was given.
    FakeService<SpeakerEmbeddingEvent> speaker{[journal = journal](SpeakerEmbeddingEvent event) {
        if (auto* request = std::get_if<SpeakerEmbeddingEvent::GetEmbedding>(&event.request)) {
            std::lock_guard lock(journal->mutex);
            journal->embedding_sample_counts.push_back(request->samples.size());
            if (journal->embedding_fails) {
                static_cast<void>(request->reply.send(
                    std::unexpected(ErrorStack(EngineError::embedding_not_found("speaker")))));
            } else {
                static_cast<void>(request->reply.send(
                    std::vector<float>{static_cast<float>(request->samples.size())}));
            }
        }
    }};
    // Proofreading appends "。", or fails on PROOFREADING_FAILS.
    FakeService<ProofreadingEvent> proofreading{[journal = journal](ProofreadingEvent event) {
        if (auto* request = std::get_if<ProofreadingEvent::ProofreadJa>(&event.request)) {
            std::lock_guard lock(journal->mutex);
            journal->proofread_texts.push_back(request->text);
            if (request->text.find(PROOFREADING_FAILS) != std::string::npos) {
                static_cast<void>(request->reply.send(
                    std::unexpected(ErrorStack(EngineError::invalid_parameter("punctuation")))));
            } else {
                static_cast<void>(request->reply.send(request->text + "。"));
            }
        }
    }};

    TranscriberImpl make_worker() {
        return TranscriberImpl::new_boxed(std::make_unique<ScriptedTranscriber>(script),
                                          speaker.sender(), proofreading.sender(), state.sender,
                                          clock);
    }

    // Every group to both output channels, the shared prompt store, counted by the caller.
    TranscriptionRequest request_of(std::vector<TranscriptAudioGroup> groups) {
        TranscriptionRequest request;
        request.audio_groups = std::move(groups);
        request.output_senders = {out_a.sender, out_b.sender};
        request.prompt_store = prompt_store;
        request.waiting_state_counted = true;
        return request;
    }

    void answer(Result<TranscriptionResult> result) {
        std::lock_guard lock(script->mutex);
        script->answers.push_back(std::move(result));
    }

    std::vector<TranscribeData> received() {
        std::lock_guard lock(script->mutex);
        return std::move(script->received);
    }

    static Outputs drain(rt::Receiver<std::vector<TranscriptionOutput>>& receiver) {
        Outputs lists;
        while (auto list = receiver.try_recv()) {
            lists.push_back(std::move(*list));
        }
        return lists;
    }

    // The texts of every list a channel received, one inner list per group.
    static std::vector<std::vector<std::string>> texts_of(const Outputs& lists) {
        std::vector<std::vector<std::string>> texts;
        for (const auto& list : lists) {
            std::vector<std::string> group;
            for (const auto& output : list) {
                for (const auto& text : output.texts) {
                    group.push_back(text.text);
                }
            }
            texts.push_back(std::move(group));
        }
        return texts;
    }
};

}  // namespace razuvod::engine::testing
