#pragma once

#include "engine/slot_key.hpp"

namespace razuvod::engine {

// Brackets one running-summary step of an instance on the notification bus: broadcasts
// SummarizingStarted when created and SummarizingFinished when destroyed, on every exit of the
// step (completion, failure, or the task aborted in the middle). Never waits.
class SummarizingGuard {
  public:
    explicit SummarizingGuard(TranscriptInstanceKey instance_key);
    ~SummarizingGuard();

    SummarizingGuard(const SummarizingGuard&) = delete;
    SummarizingGuard& operator=(const SummarizingGuard&) = delete;

  private:
    TranscriptInstanceKey instance_key_;
};

// The same for the final summary: FinalSummarizingStarted, then FinalSummarizingFinished.
class FinalSummarizingGuard {
  public:
    explicit FinalSummarizingGuard(TranscriptInstanceKey instance_key);
    ~FinalSummarizingGuard();

    FinalSummarizingGuard(const FinalSummarizingGuard&) = delete;
    FinalSummarizingGuard& operator=(const FinalSummarizingGuard&) = delete;

  private:
    TranscriptInstanceKey instance_key_;
};

}  // namespace razuvod::engine
