/*
 * Turns a failure code from FFmpeg or Vorbis into an error with readable text. The description is
 * looked up once, at construction, and used by the plain text; the debug form gives the library,
 * operation and code instead. The last function puts such an error beneath the engine's audio
 * decoding error, so both the cause and its context reach the caller.
 */
#include "audio/decoder/codec_error.hpp"

extern "C" {
#include <libavutil/error.h>
}
#include <vorbis/codec.h>

#include "error/engine_error.hpp"

namespace razuvod::engine {
namespace {

std::string describe_vorbis(int code) {
    switch (code) {
        case OV_FALSE:
            return "not Vorbis data or no data";
        case OV_EOF:
            return "end of file";
        case OV_HOLE:
            return "interruption in the data";
        case OV_EREAD:
            return "read error";
        case OV_EFAULT:
            return "internal fault";
        case OV_EIMPL:
            return "feature not implemented";
        case OV_EINVAL:
            return "invalid argument";
        case OV_ENOTVORBIS:
            return "not Vorbis data";
        case OV_EBADHEADER:
            return "invalid Vorbis header";
        case OV_EVERSION:
            return "Vorbis version mismatch";
        case OV_ENOTAUDIO:
            return "not audio data";
        case OV_EBADPACKET:
            return "invalid packet";
        case OV_EBADLINK:
            return "invalid stream section";
        case OV_ENOSEEK:
            return "stream not seekable";
        default:
            return "unknown error";
    }
}

// av_strerror writes a generic message even for a code it does not know, so its result needs no
// check.
std::string describe_ffmpeg(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

// `library` must name the source of `code`, because the two libraries number their errors
// separately and the wrong one would give a misleading description.
CodecError::CodecError(Library library, std::string operation, int code)
    : library_(library),
      operation_(std::move(operation)),
      code_(code),
      description_(library == Library::Ffmpeg ? describe_ffmpeg(code) : describe_vorbis(code)) {}

// An operation "read" that failed with OV_EOF gives "read: end of file (-2)".
void CodecError::write_text(std::string& out) const {
    out += operation_;
    out += ": ";
    out += description_;
    out += " (";
    out += std::to_string(code_);
    out += ")";
}

void CodecError::write_debug(std::string& out) const {
    out += library_ == Library::Ffmpeg ? "CodecError { library: Ffmpeg"
                                       : "CodecError { library: Vorbis";
    out += ", operation: ";
    write_quoted(out, operation_);
    out += ", code: ";
    out += std::to_string(code_);
    out += " }";
}

// The error is first wrapped in a Result because that is what change_context is given here. Both
// layers carry the same `where`, so they point at the failing call and not at this helper.
// Returning std::unexpected lets callers return it from a function with any Result value type.
std::unexpected<ErrorStack> decoding_failure(CodecError error, std::string context,
                                             Location where) {
    Result<void> failed = fail(std::move(error), where);
    return std::unexpected(change_context(
                               std::move(failed),
                               [&] { return EngineError::audio_decoding(std::move(context)); },
                               where)
                               .error());
}

}  // namespace razuvod::engine
