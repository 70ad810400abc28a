#include "file/zip_error.hpp"

#include <zip.h>

#include "error_stack/intake.hpp"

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

void ZipArchiveDiscard::operator()(zip_t* archive) const {
    zip_discard(archive);
}

void ZipFileClose::operator()(zip_file_t* file) const {
    zip_fclose(file);
}

void ZipSourceFree::operator()(zip_source_t* source) const {
    zip_source_free(source);
}

ErrorStack zip_failure(std::string operation, const zip_error_t* error, Location where) {
    return to_error_stack(ZipError(std::move(operation), zip_error_code_zip(error)), where);
}

}  // namespace razuvod
