#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/event.hpp"
#include "log/sink.hpp"

namespace razuvod::log::testing {

// An event kept whole, with its views copied.
struct RecordedEvent {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string file;
    std::uint32_t line;
};

// A sink that keeps what it receives.
class RecordingSink : public Sink {
  public:
    void write(const Event& event) override {
        RecordedEvent copy{event.level, std::string(event.target), event.message,
                           {},          std::string(event.file),   event.line};
        for (const Field& field : event.fields) {
            copy.fields.emplace_back(field.key, field.value);
        }
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(copy));
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> messages;
        for (const auto& event : events()) {
            messages.push_back(event.message);
        }
        return messages;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

}  // namespace razuvod::log::testing
