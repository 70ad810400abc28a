/*
 * Gives each candidate text the same score, so none outranks another.
 */
#include "proofreading/sequence_scorer.hpp"

namespace razuvod::engine::proofreading {

float DummyScorer::nll(std::string_view /*text*/) const {
    return 0.0F;
}

}  // namespace razuvod::engine::proofreading
