#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "facade/engine_slot.hpp"
#include "runtime/channel.hpp"

namespace razuvod::engine::testing {

// An engine in RAZUVOD_ENGINE whose error callback hands every collected error to the test,
// in collection order, for the life of the object.
class CollectedErrors {
  public:
    CollectedErrors() {
        RazuvodEngine engine = RazuvodEngine::create();
        engine.set_error_callback([tx = std::move(channel_.sender)](ErrorStack error) mutable {
            (void)tx.send(std::move(error));
        });
        RAZUVOD_ENGINE.store(std::move(engine));
    }

    ~CollectedErrors() {
        if (auto engine = RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    CollectedErrors(const CollectedErrors&) = delete;
    CollectedErrors& operator=(const CollectedErrors&) = delete;

    // The next error collected, waiting for it.
    ErrorStack next() { return channel_.receiver.recv().value(); }

    // Every error collected so far, in order: collects a marker and takes what arrives before
    // it.
    std::vector<ErrorStack> drain() {
        RazuvodEngineErrorCollector::static_collect(
            ErrorStack::create(EngineError::invalid_parameter(std::string(MARKER))));
        std::vector<ErrorStack> errors;
        for (;;) {
            ErrorStack error = channel_.receiver.recv().value();
            const EngineError* root = root_engine_error(error);
            if (root != nullptr && root->kind() == EngineError::Kind::InvalidParameter &&
                root->text() == MARKER) {
                return errors;
            }
            errors.push_back(std::move(error));
        }
    }

  private:
    static constexpr std::string_view MARKER = "collected errors marker";

    rt::UnboundedChannel<ErrorStack> channel_;
};

}  // namespace razuvod::engine::testing
