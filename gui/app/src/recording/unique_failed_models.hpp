#pragma once

#include <vector>

#include "models/ai_model_type.hpp"

namespace razuvod::app {

// The models without repeats, in the order each first appears.
std::vector<models::AIModelType> unique_failed_models(std::vector<models::AIModelType> models);

}  // namespace razuvod::app
