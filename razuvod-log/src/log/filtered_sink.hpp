#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "log/sink.hpp"

namespace razuvod::log {

// An output behind a filter of its own, so that outputs of one logger can write different
// events (a log file of chosen targets and levels, a crash reporter of every error).
class FilteredSink final : public Sink {
  public:
    using Accepts = std::function<bool(Level, std::string_view target)>;

    // `accepts` decides per event; `most_verbose` is the most verbose level it can let through.
    FilteredSink(std::shared_ptr<Sink> output, Accepts accepts, LevelFilter most_verbose)
        : output_(std::move(output)), accepts_(std::move(accepts)), most_verbose_(most_verbose) {}

    void write(const Event& event) override { output_->write(event); }
    void flush() override { output_->flush(); }
    bool accepts(Level level, std::string_view target) const override {
        return accepts_(level, target);
    }
    LevelFilter most_verbose() const override { return most_verbose_; }

  private:
    std::shared_ptr<Sink> output_;
    Accepts accepts_;
    LevelFilter most_verbose_;
};

}  // namespace razuvod::log
