#include "file/zip_error.hpp"

#include <zip.h>

namespace razuvod {
namespace {

const char* describe(int code) {
    // libzip words a code only through a zip_error_t, whose text lives as long as it does.
    thread_local std::string text;
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text.c_str();
}

}  // namespace

ZipError::ZipError(std::string operation, int code)
    : FailedCallError("ZIP", "ZipError", describe, std::move(operation), code) {}

}  // namespace razuvod
