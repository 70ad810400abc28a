#pragma once

// What the proofread and translate task tests share: a session on a real database file in a
// temporary folder, a scripted LLM loop, and a record of what the bus said about the session.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "collected_errors.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task/background_llm_failure.hpp"
#include "engine/event_loop/task/background_task.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/testing/fake_service.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "error/engine_error.hpp"
#include "observed.hpp"
#include "session_on_disk.hpp"
#include "sqlite/connection.hpp"
#include "testing/ok.hpp"

namespace razuvod::engine::testing {

using razuvod::test_support::ok;

// The error of a worker that died.
inline ErrorStack worker_died() {
    return ErrorStack::create(
        EngineError::llm_fatal_process(std::nullopt, "worker died", "worker died"));
}

// The items a task's report of cut answers counts, and whether they stopped the task; none for
// another error.
inline std::optional<std::pair<std::size_t, bool>> cut_report(const ErrorStack& error) {
    const auto* report = downcast<CutAnswersReport>(error.error());
    if (report == nullptr) {
        return std::nullopt;
    }
    return std::pair(report->items(), report->stopped());
}

// One scripted translation: the pieces streamed, then the failure or else the pieces joined.
struct ScriptedTranslation {
    std::vector<std::string> pieces;
    std::optional<ErrorStack> failure = std::nullopt;
    // Runs once the pieces have been read, before the answer.
    std::function<void()> before_answer = nullptr;
};

// An LLM loop that answers from scripts and records what it was asked. Without a script a
// proofreading answers its texts joined with "。" appended, a term choice the first
// candidate's surface, and a translation "<" text ">" in two pieces. Like the model's facade,
// a translation into Auto or Unknown fails with InvalidParameter.
class ScriptedLLM {
  public:
    struct Translated {
        std::string text;
        Language from;
        Language to;
        bool operator==(const Translated&) const = default;
    };
    struct Record {
        std::vector<Texts> proofreads;
        std::vector<std::pair<std::string, GlossaryMatch>> term_choices;
        std::vector<Translated> translations;
        int recoveries = 0;
    };

    void queue_proofread(Result<ProofreadText> answer) {
        std::lock_guard lock(mutex_);
        proofread_answers_.push_back(std::move(answer));
    }
    void queue_translation(ScriptedTranslation script) {
        std::lock_guard lock(mutex_);
        translations_.push_back(std::move(script));
    }

    Record record() {
        std::lock_guard lock(mutex_);
        return record_;
    }

    const LLMEventSender& sender() const { return service_.sender(); }

  private:
    void answer(LLMEvent event) {
        std::visit([this](auto& request) { handle(request); }, event.request);
    }

    void handle(LLMEvent::GetTaskAssigner& request) {
        (void)request.reply.send(leases_.assigner(std::nullopt));
    }
    void handle(LLMEvent::Recover& request) {
        std::lock_guard lock(mutex_);
        ++record_.recoveries;
        (void)request.reply.send(Result<void>());
    }
    void handle(LLMEvent::CreateProofreadDefault& request) {
        std::lock_guard lock(mutex_);
        record_.proofreads.push_back(request.texts);
        if (!proofread_answers_.empty()) {
            Result<ProofreadText> answer = std::move(proofread_answers_.front());
            proofread_answers_.pop_front();
            (void)request.reply.send(std::move(answer));
            return;
        }
        std::string joined;
        for (const std::string& text : request.texts) {
            joined += text;
        }
        (void)request.reply.send(ProofreadText{.text = joined + "。"});
    }
    void handle(LLMEvent::SelectBestMatchTerm& request) {
        std::lock_guard lock(mutex_);
        record_.term_choices.emplace_back(request.text, request.glossary_match);
        const GlossaryMatch& match = request.glossary_match;
        (void)request.reply.send(SelectedTerm{
            .matched_text = match.text,
            .selected_text = match.terms.empty() ? match.text : match.terms.front().surface,
            .start = match.start,
            .end = match.end});
    }
    void handle(LLMEvent::TranslateStream& request) {
        ScriptedTranslation script;
        {
            std::lock_guard lock(mutex_);
            record_.translations.push_back({request.text, request.from, request.to});
            if (!translations_.empty()) {
                script = std::move(translations_.front());
                translations_.pop_front();
            } else {
                script.pieces = {"<" + request.text, ">"};
            }
        }
        if (request.to == Language::Auto || request.to == Language::Unknown) {
            (void)request.reply.send(fail(EngineError::invalid_parameter("translation target")));
            return;
        }
        std::string whole;
        for (const std::string& piece : script.pieces) {
            (void)request.updates.send(TranslateStreamUpdate{TranslateStreamUpdate::Delta{piece}});
            whole += piece;
        }
        // The reader takes every update before the answer, so what it shows is the same on
        // every run.
        while (request.updates.len() > 0 && !request.updates.is_closed()) {
            std::this_thread::yield();
        }
        if (script.before_answer) {
            script.before_answer();
        }
        if (script.failure) {
            (void)request.reply.send(std::unexpected(std::move(*script.failure)));
        } else {
            (void)request.reply.send(whole);
        }
    }
    template <class Other>
    void handle(Other& /*request*/) {
        ADD_FAILURE() << "unexpected LLM request";
    }

    std::mutex mutex_;
    Record record_;
    std::deque<Result<ProofreadText>> proofread_answers_;
    std::deque<ScriptedTranslation> translations_;
    TaskAssignerCounter leases_;
    FakeService<LLMEvent> service_{[this](LLMEvent event) { answer(std::move(event)); }};
};

// The proofreading notifications of one session, in bus order.
struct ProofreadNotices {
    std::vector<NotificationType::ProofreadStatusChanged> statuses;
    std::vector<NotificationType::ProofreadDiff> diffs;
};

class ProofreadNoticeObserver final : public NotificationObserver {
  public:
    ProofreadNoticeObserver(TranscriptInstanceKey key,
                            const std::shared_ptr<Observed<ProofreadNotices>>& record)
        : key_(key), record_(record) {}

    Result<void> notify(const NotificationType& notification) override {
        auto record = record_.lock();
        if (!record) {
            return {};
        }
        if (const auto* status = notification.get_if<NotificationType::ProofreadStatusChanged>();
            status != nullptr && status->instance_key == key_) {
            record->update([&](ProofreadNotices& r) { r.statuses.push_back(*status); });
        }
        if (const auto* diff = notification.get_if<NotificationType::ProofreadDiff>();
            diff != nullptr && diff->instance_key == key_) {
            record->update([&](ProofreadNotices& r) { r.diffs.push_back(*diff); });
        }
        return {};
    }

    // Ends with its test.
    bool is_closed() const override { return record_.expired(); }

  private:
    TranscriptInstanceKey key_;
    std::weak_ptr<Observed<ProofreadNotices>> record_;
};

// A session on disk with the shared data a background-task loop would hand its tasks.
class TaskSession {
  public:
    TaskSession() {
        NotificationCenter::add_observer(std::make_unique<ProofreadNoticeObserver>(key(), notices));
    }

    TranscriptInstanceKey key() const { return session_.key(); }
    const TranscriptInstanceEventSender& sender() const { return session_.sender(); }
    SharedInstanceRequests requests() const { return session_.requests(); }
    std::filesystem::path database_path() const { return session_.database_path(); }

    // The shared data of a background-task loop of this kind over the session.
    template <class Key>
    TranscriptBackgroundSharedData shared_data() {
        auto state = ok(TranscriptBackgroundEventLoopState<Key>::create(
            requests(), ok(requests()->get_postprocess_event_receiver()), clock));
        TranscriptBackgroundSharedData shared = state.shared();
        states_.push_back(
            std::make_shared<TranscriptBackgroundEventLoopState<Key>>(std::move(state)));
        return shared;
    }

    // Starts a background-task loop of the kind over the session with `task`.
    template <class Key>
    BackgroundTaskEventLoop::Started<TranscriptBackgroundEvent, TranscriptBackgroundData<Key>>
    start_loop(std::unique_ptr<TranscriptBackgroundTaskImpl<Key>> task) {
        return session_.start_loop<Key>(std::move(task), clock);
    }

    // Stores a transcription spoken from `start` to `end` session seconds, one segment per
    // text; answers its id.
    std::int64_t speak(double start, double end, const std::vector<std::string>& texts,
                       std::optional<Language> lang = Language::Japanese) {
        TranscriptDataV1 data;
        data.lang = lang;
        const double step = (end - start) / static_cast<double>(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const double from = start + step * static_cast<double>(i);
            data.transcript.push_back(SegmentV1{.text = texts[i],
                                                .start = from - start,
                                                .end = from - start + step,
                                                .global_start = from,
                                                .global_end = from + step});
        }
        return ok(insert(sender(), std::move(data))).transcription_id;
    }

    // Every stored text variant of the type, as (transcription id, text), in storage order.
    std::vector<std::pair<std::int64_t, std::string>> variants(TextVariantType type) const {
        sqlite::Connection db = ok(sqlite::Connection::open(database_path()));
        sqlite::Statement rows = ok(db.prepare(
            "SELECT transcription_id, text FROM transcription_texts WHERE type = ? ORDER BY id"));
        ok(rows.bind(1, std::string(text_variant_type_str(type))));
        std::vector<std::pair<std::int64_t, std::string>> found;
        while (ok(rows.step())) {
            found.emplace_back(ok(rows.int64_at(0)), ok(rows.text_at(1)));
        }
        return found;
    }

    // Makes the next stores of text variants fail inside the database until allowed again.
    void refuse_text_variants(bool refuse) const {
        sqlite::Connection db = ok(sqlite::Connection::open(database_path()));
        ok(db.execute_batch(refuse ? "CREATE TRIGGER refuse_text BEFORE INSERT ON "
                                     "transcription_texts BEGIN SELECT RAISE(ABORT, 'refused'); END"
                                   : "DROP TRIGGER refuse_text"));
    }

    void close() { session_.close_session(); }

    std::shared_ptr<Observed<ProofreadNotices>> notices =
        std::make_shared<Observed<ProofreadNotices>>();
    rt::FakeClock clock;

  private:
    SessionOnDisk session_{"razuvod-transcript-task"};
    // The loop states whose shared data the tests use; each holds a lease on the session.
    std::vector<std::shared_ptr<void>> states_;
};

}  // namespace razuvod::engine::testing
