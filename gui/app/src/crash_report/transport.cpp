/*
 * Sends one crash-report envelope as a blocking HTTP POST through libcurl. post_envelope makes
 * sure the library is initialised, builds the header list, configures a fresh handle, performs the
 * transfer and judges the status. libcurl failures come back as HttpError with the library's text,
 * while an unwanted status becomes a general error. The handle and the header list are freed by
 * their owners on every return path.
 */
#include "crash_report/transport.hpp"

#include <curl/curl.h>

#include <initializer_list>
#include <memory>

#include "error/error.hpp"
#include "error/http_error.hpp"
#include "util/version.hpp"

namespace razuvod::app::crash_report {
namespace {

// The connection phase counts towards the transfer limit too: a connection made after 9 seconds
// leaves at most 21 for the rest.
constexpr long CONNECT_TIMEOUT_MS = 10'000;
constexpr long TRANSFER_TIMEOUT_MS = 30'000;

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

CURLcode global_init_result() {
    // The static is initialised once, even with several threads calling. Its result is kept, so a
    // failed initialisation is reported to every later caller and not tried again.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

std::unexpected<ErrorStack> client_error(CURLcode code, std::string_view detail, Location where) {
    std::string message = curl_easy_strerror(code);
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return fail(engine::HttpError(static_cast<int>(code), std::move(message)), where);
}

// The list's elements are evaluated in order before the call, so every option is attempted even
// after one fails; the earliest failure is the one returned.
CURLcode first_failure(std::initializer_list<CURLcode> codes) {
    for (const CURLcode code : codes) {
        if (code != CURLE_OK) {
            return code;
        }
    }
    return CURLE_OK;
}

// The answer's body is not needed.
std::size_t discard(char* /*data*/, std::size_t size, std::size_t count, void* /*context*/) {
    // libcurl takes any other count as a write error and aborts the transfer, so the full size is
    // reported as consumed.
    return size * count;
}

bool append_header(HeaderList& list, const std::string& line) {
    curl_slist* appended = curl_slist_append(list.get(), line.c_str());
    if (appended == nullptr) {
        return false;
    }
    // For a non-empty list the append returns the same head. Without the release, reset would free
    // the very nodes it is about to own. On failure the old list stays owned and intact.
    static_cast<void>(list.release());
    list.reset(appended);
    return true;
}

}  // namespace

std::string client_name() {
    return "razuvod/" + std::string(engine::ENGINE_VERSION);
}

Result<void> post_envelope(const Endpoint& endpoint, const std::string& envelope, Location where) {
    if (const CURLcode init = global_init_result(); init != CURLE_OK) {
        return client_error(init, "initialising libcurl", where);
    }
    // libcurl keeps pointers to the header list, the error buffer and the envelope without copying
    // them. They must outlive the transfer, and the list and buffer are declared before the handle
    // so that they are destroyed after it.
    HeaderList headers;
    const std::string authorisation =
        "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + client_name() +
        ", sentry_key=" + endpoint.public_key;
    if (!append_header(headers, "Content-Type: application/x-sentry-envelope") ||
        !append_header(headers, authorisation)) {
        return client_error(CURLE_OUT_OF_MEMORY, "setting the request's headers", where);
    }
    char detail[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        return client_error(CURLE_FAILED_INIT, "creating the request", where);
    }
    CURL* handle = curl.get();
    // The body size is given explicitly, so a zero byte in the envelope does not cut it short.
    // NOSIGNAL keeps libcurl from using signals for timeouts, which matters in a process with
    // several threads.
    const CURLcode configured = first_failure({
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail),
        curl_easy_setopt(handle, CURLOPT_URL, endpoint.envelope_url.c_str()),
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()),
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data()),
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(envelope.size())),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS),
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, TRANSFER_TIMEOUT_MS),
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
    });
    if (configured != CURLE_OK) {
        return client_error(configured, "setting the request's options", where);
    }
    if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
        return client_error(code, detail, where);
    }
    long status = 0;
    if (const CURLcode code = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        code != CURLE_OK) {
        return client_error(code, "reading the answer's status", where);
    }
    // A transfer counts as successful for libcurl whatever the status, so it is checked here.
    // Redirects are not followed by default: a 302 ends up as an error, a 204 as success.
    if (status < 200 || status > 299) {
        return fail(
            Error::other("the crash-report service answered with status " + std::to_string(status)),
            where);
    }
    return {};
}

}  // namespace razuvod::app::crash_report
