/*
 * Drops repeated models from a list while keeping its order.
 */
#include "recording/unique_failed_models.hpp"

#include <algorithm>
#include <set>

namespace razuvod::app {

std::vector<models::AIModelType> unique_failed_models(std::vector<models::AIModelType> models) {
    std::set<models::AIModelType> seen;
    // insert reports false for a model already seen, which marks it for removal: A, B, A becomes
    // A, B.
    const auto repeated = std::ranges::remove_if(
        models, [&seen](models::AIModelType model) { return !seen.insert(model).second; });
    models.erase(repeated.begin(), repeated.end());
    return models;
}

}  // namespace razuvod::app
