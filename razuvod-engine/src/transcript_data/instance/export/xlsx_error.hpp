#pragma once

#include <string>

#include "foreign/failed_call_error.hpp"

namespace razuvod::engine {

// A failure code of the workbook writer (libxlsxwriter), with the operation that got it.
//     text   "XLSX writer error in worksheet_write_string: String exceeds Excel's limit of
//            32,767 characters. (8)"
//     debug  XlsxWriterError { operation: "worksheet_write_string", code: 8 }
class XlsxWriterError final : public FailedCallError {
  public:
    XlsxWriterError(std::string operation, int code);
};

}  // namespace razuvod::engine
