#pragma once

#include <optional>
#include <variant>

#include "models/ai_model_type.hpp"

namespace razuvod::engine {

using models::AIModelType;

// Which LLM loop a query transformer talks to.
struct LlmSource {
    // The settings name no model: the transformer's default model if its loop exists, else any
    // LLM loop the engine has.
    struct Default {
        bool operator==(const Default&) const = default;
    };
    // The settings name this model: exactly its loop, or none.
    struct Model {
        AIModelType model;
        bool operator==(const Model&) const = default;
    };

    std::variant<Default, Model> value;

    // Model for the model type a setting names, Default when it names none.
    static LlmSource from_setting(std::optional<AIModelType> model) {
        if (model) {
            return LlmSource{Model{*model}};
        }
        return LlmSource{Default{}};
    }

    bool operator==(const LlmSource&) const = default;
};

}  // namespace razuvod::engine
