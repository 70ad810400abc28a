#pragma once

#include <string>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// A failure code of a media library (FFmpeg or libvorbis), with the call that returned it.
class CodecError final : public ErrorObject {
  public:
    enum class Library { Ffmpeg, Vorbis };

    CodecError(Library library, std::string operation, int code);

    Library library() const noexcept { return library_; }
    const std::string& operation() const noexcept { return operation_; }
    int code() const noexcept { return code_; }

    // "avformat_open_input: Invalid data found when processing input (-1094995529)"
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    Library library_;
    std::string operation_;
    int code_;
    std::string description_;
};

// `error` as the cause of AudioDecoding(context).
std::unexpected<ErrorStack> decoding_failure(CodecError error, std::string context,
                                             Location where = std::source_location::current());

}  // namespace razuvod::engine
