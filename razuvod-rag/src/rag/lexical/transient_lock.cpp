#include "rag/lexical/transient_lock.hpp"

#include <array>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "runtime/select.hpp"

namespace razuvod::rag {
namespace {

constexpr std::string_view TRANSIENT_LOCK_LOG_TARGET = "razuvod_rag::lexical";

constexpr std::array<std::string_view, 8> TRANSIENT_LOCK_WORDINGS = {
    "permissiondenied",              // the permission-denied error kind, written together
    "permission denied",             // the operating system's text for access refused
    "sharing violation",             // a file opened by another program (Windows)
    "used by another process",       // the same, in its other wording
    "being used by another process", // the same
    "os error 5)",                   // Windows error 5, access denied
    "os error 32)",                  // Windows error 32, sharing violation
    "os error 33)",                  // Windows error 33, lock violation
};

}  // namespace

bool is_transient_lock_error(const ErrorStack& error) {
    std::string text = error.to_string();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const std::string_view wording : TRANSIENT_LOCK_WORDINGS) {
        if (text.find(wording) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void wait_before_retry(const rt::Clock& clock, int attempt, const ErrorStack& error) {
    RZ_WARN(TRANSIENT_LOCK_LOG_TARGET,
            (log::Fields{{"attempt", attempt}, {"error", error.to_string()}}),
            "Transient file-system lock error on the full-text index; retrying");
    rt::sleep_for(clock, TRANSIENT_LOCK_FIRST_WAIT * (1 << (attempt - 1)));
}

}  // namespace razuvod::rag
