#pragma once

#include <memory>
#include <string>

#include "error_stack/error_stack.hpp"
#include "foreign/failed_call_error.hpp"

// libzip's handle types (zip_t, zip_file_t, zip_source_t, zip_error_t), so that users of the
// owners below need not see the library's header.
struct zip;
struct zip_file;
struct zip_source;
struct zip_error;

namespace razuvod {

// A failure code of the ZIP library (libzip), with the operation that got it.
//     text   "ZIP error in zip_close: Malloc failure (14)"
//     debug  ZipError { operation: "zip_close", code: 14 }
class ZipError final : public FailedCallError {
  public:
    ZipError(std::string operation, int code);
};

// Owners of libzip's handles. An archive owner discards the archive: what it would write is
// written only by an explicit zip_close.
struct ZipArchiveDiscard {
    void operator()(zip* archive) const;
};
struct ZipFileClose {
    void operator()(zip_file* file) const;
};
struct ZipSourceFree {
    void operator()(zip_source* source) const;
};
using ZipArchive = std::unique_ptr<zip, ZipArchiveDiscard>;
using ZipFile = std::unique_ptr<zip_file, ZipFileClose>;
using ZipSource = std::unique_ptr<zip_source, ZipSourceFree>;

// The error stack of a libzip call `operation` that failed with `error`.
ErrorStack zip_failure(std::string operation, const zip_error* error, Location where);

}  // namespace razuvod
