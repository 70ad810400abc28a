/*
 * Gives libxlsxwriter's failure codes their text: the int that FailedCallError works with is cast
 * back to lxw_error for lxw_strerror.
 */
#include "transcript_data/instance/export/xlsx_error.hpp"

#include <xlsxwriter.h>

namespace razuvod::engine {
namespace {

const char* describe_xlsx_code(int code) {
    return lxw_strerror(static_cast<lxw_error>(code));
}

}  // namespace

XlsxWriterError::XlsxWriterError(std::string operation, int code)
    : FailedCallError("XLSX writer", "XlsxWriterError", describe_xlsx_code, std::move(operation),
                      code) {}

}  // namespace razuvod::engine
