#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "error_stack/error_stack.hpp"

// The status values of a recogniser back-end. Kept in their own namespace: the transcriber
// loop's requests and the application's UI event bear the same name.
namespace razuvod::engine::transcribe {

// A status change of a recogniser back-end, reported to its event listener.
class TranscriberEvent {
  public:
    // In declaration order.
    enum class Kind : std::uint8_t {
        Ready,         // a model is loaded and can transcribe
        Transcribing,  // a transcription has started
        Loading,       // a model load has started
        Finished,      // the model has been unloaded
        Error,         // a failure, with its error stack
    };

    static TranscriberEvent ready() { return TranscriberEvent(Kind::Ready); }
    static TranscriberEvent transcribing() { return TranscriberEvent(Kind::Transcribing); }
    static TranscriberEvent loading() { return TranscriberEvent(Kind::Loading); }
    static TranscriberEvent finished() { return TranscriberEvent(Kind::Finished); }
    static TranscriberEvent error(ErrorStack error) {
        return TranscriberEvent(Kind::Error, std::move(error));
    }

    Kind kind() const noexcept { return kind_; }
    // The failure of an Error event; null for every other kind.
    const ErrorStack* error() const noexcept { return error_ ? &*error_ : nullptr; }

  private:
    explicit TranscriberEvent(Kind kind, std::optional<ErrorStack> error = std::nullopt)
        : kind_(kind), error_(std::move(error)) {}

    Kind kind_;
    std::optional<ErrorStack> error_;
};

}  // namespace razuvod::engine::transcribe
