#pragma once

#include <string_view>

namespace razuvod::engine::proofreading {

// Scores a whole candidate text by its negative log-likelihood; lower is better.
class SequenceScorer {
  public:
    virtual ~SequenceScorer() = default;
    virtual float nll(std::string_view text) const = 0;
};

// Scores every text 0, which makes the punctuation passes place marks by the model's
// probabilities alone.
class DummyScorer final : public SequenceScorer {
  public:
    float nll(std::string_view text) const override;
};

}  // namespace razuvod::engine::proofreading
