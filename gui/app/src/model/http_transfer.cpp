/*
 * Performs the HEAD and GET requests of a model download on a fresh libcurl handle each. Both set
 * the shared options first, and HeadParser collects the reply's head line by line while libcurl
 * runs. For a GET, BodyTransfer links the callbacks: the first piece of body triggers the
 * receiver's begin with the parsed head, later pieces go straight to receive, and the progress
 * callback asks whether to go on. Failures from libcurl, including those caused by a refusing
 * receiver, become an HttpError carrying the curl code.
 */
#include "model/http_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <memory>

namespace razuvod::app::model {
namespace {

// Fast links get fewer, larger pieces.
constexpr long BUFFER_SIZE = 1024 * 1024;
constexpr long MAX_REDIRECTS = 10;

// The static is initialised once, even with several threads arriving together, so a failed
// initialisation is reported to every later request without another attempt.
CURLcode global_init_result() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Keeps the numeric curl code and joins curl's general text with the detail, as "{curl's text}:
// {detail}"; an empty error buffer leaves out the colon.
engine::HttpError client_error(CURLcode code, std::string_view detail) {
    std::string message = curl_easy_strerror(code);
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return engine::HttpError(static_cast<int>(code), std::move(message));
}

// The list's elements are evaluated in order before the call, so every option is attempted even
// after one fails, and the earliest failure is reported.
CURLcode first_failure(std::initializer_list<CURLcode> codes) {
    const auto* failed =
        std::find_if(codes.begin(), codes.end(), [](CURLcode code) { return code != CURLE_OK; });
    return failed == codes.end() ? CURLE_OK : *failed;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Setting bit 0x20 folds ASCII capitals onto small letters, 'C' (0x43) to 'c' (0x63), and leaves
// '-' (0x2D) as it is, which suits the header names compared here.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// Accepts digits only, to the very end: "12a", "-5", empty text and values above 64 bits all give
// nullopt instead of a partial number.
std::optional<std::uint64_t> parse_unsigned(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// "bytes {first}-{last}/{total}": the first byte.
std::optional<std::uint64_t> parse_content_range_start(std::string_view value) {
    constexpr std::string_view UNIT = "bytes ";
    if (!value.starts_with(UNIT)) {
        return std::nullopt;
    }
    value.remove_prefix(UNIT.size());
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    return parse_unsigned(value.substr(0, dash));
}

// Collects the head of each reply; a status line starts a new one, so after redirects the
// head is the final reply's.
struct HeadParser {
    ReplyHead head;

    void line(std::string_view text) {
        if (text.starts_with("HTTP/")) {
            // Without this reset, a redirect's Content-Length would survive into a final reply
            // that sends none. The status stays 0 here; the request functions fill it in from
            // curl.
            head = ReplyHead{};
            return;
        }
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        const std::string_view name = text.substr(0, colon);
        const std::string_view value = trim(text.substr(colon + 1));
        if (equals_ignoring_case(name, "content-length")) {
            head.content_length = parse_content_length(value);
        } else if (equals_ignoring_case(name, "content-range")) {
            head.content_range_start = parse_content_range_start(value);
        }
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* parser) {
    static_cast<HeadParser*>(parser)->line(std::string_view(data, size * count));
    // libcurl treats any other count as a failure and ends the transfer, so lines the parser
    // ignores must be reported as consumed too.
    return size * count;
}

// The state of one GET between libcurl's callbacks.
struct BodyTransfer {
    CURL* handle = nullptr;
    BodyReceiver* receiver = nullptr;
    HeadParser parser;
    bool begun = false;

    bool begin() {
        // Set before the receiver answers, so the head is handed over once even when it is
        // refused.
        begun = true;
        long status = 0;
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
            // An unreadable status becomes 0, which ReplyHead::successful rejects.
            status = 0;
        }
        parser.head.status = status;
        return receiver->begin(parser.head);
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* state) {
    auto& transfer = *static_cast<BodyTransfer*>(state);
    const std::size_t length = size * count;
    // The order matters: the receiver must accept the head before it sees the first piece. A false
    // from either call makes curl_easy_perform fail with a write error.
    if ((!transfer.begun && !transfer.begin()) ||
        !transfer.receiver->receive(std::string_view(data, length))) {
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// A nonzero return aborts the transfer. libcurl also calls this while connecting, so keep_going
// can be asked before begin.
int on_progress(void* state, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
                curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
    return static_cast<BodyTransfer*>(state)->receiver->keep_going() ? 0 : 1;
}

// The options both requests share.
CURLcode set_common_options(CURL* handle, const std::string& url, char* detail, HeadParser& parser,
                            const TransferLimits& limits) {
    // The error buffer and the parser are kept by address and must stay alive while the request
    // runs; libcurl copies the URL. The two low-speed options together form the stall rule: under
    // 1 byte per second for the whole timeout, 60 seconds by default. NOSIGNAL keeps libcurl from
    // using signals for timeouts, which matters in a program with several threads.
    return first_failure({
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail),
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS),
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header),
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &parser),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.stall_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
    });
}

std::expected<std::unique_ptr<CURL, CurlFree>, engine::HttpError> new_handle() {
    if (const CURLcode init = global_init_result(); init != CURLE_OK) {
        return std::unexpected(client_error(init, "initialising libcurl"));
    }
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        return std::unexpected(client_error(CURLE_FAILED_INIT, "creating the request"));
    }
    return curl;
}

}  // namespace

// std::from_chars takes no plus sign, so one is removed first: "+42" gives 42, while "+" and
// "++42" give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    const bool visible = std::all_of(value.begin(), value.end(),
                                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    if (!visible) {
        return std::nullopt;
    }
    if (value.starts_with('+')) {
        value.remove_prefix(1);
    }
    return parse_unsigned(value);
}

std::expected<ReplyHead, engine::HttpError> request_head(const std::string& url,
                                                         const TransferLimits& limits) {
    auto curl = new_handle();
    if (!curl) {
        return std::unexpected(std::move(curl).error());
    }
    CURL* handle = curl->get();
    char detail[CURL_ERROR_SIZE] = {};
    HeadParser parser;
    const CURLcode configured =
        first_failure({set_common_options(handle, url, detail, parser, limits),
                       curl_easy_setopt(handle, CURLOPT_NOBODY, 1L)});
    if (configured != CURLE_OK) {
        return std::unexpected(client_error(configured, "setting the request's options"));
    }
    if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
        return std::unexpected(client_error(code, detail));
    }
    // Read after the transfer, when the response code is that of the last reply, matching the head
    // the parser kept.
    if (const CURLcode code =
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &parser.head.status);
        code != CURLE_OK) {
        return std::unexpected(client_error(code, "reading the reply's status"));
    }
    return parser.head;
}

std::expected<void, engine::HttpError> request_body(const std::string& url,
                                                    std::uint64_t range_start,
                                                    BodyReceiver& receiver,
                                                    const TransferLimits& limits) {
    auto curl = new_handle();
    if (!curl) {
        return std::unexpected(std::move(curl).error());
    }
    CURL* handle = curl->get();
    char detail[CURL_ERROR_SIZE] = {};
    BodyTransfer transfer{.handle = handle, .receiver = &receiver, .parser = {}};
    // An open-ended range: 500 becomes "500-", meaning everything from byte 500 on. At 0 the
    // option is given null below, so no Range header is sent and the whole file is requested.
    const std::string range = std::to_string(range_start) + "-";
    // The progress callback is off by default in libcurl; without NOPROGRESS set to 0, keep_going
    // would not be asked and a waiting transfer could not be cancelled.
    const CURLcode configured = first_failure({
        set_common_options(handle, url, detail, transfer.parser, limits),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body),
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer),
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, BUFFER_SIZE),
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L),
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress),
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer),
        curl_easy_setopt(handle, CURLOPT_RANGE, range_start > 0 ? range.c_str() : nullptr),
    });
    if (configured != CURLE_OK) {
        return std::unexpected(client_error(configured, "setting the request's options"));
    }
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        return std::unexpected(client_error(code, detail));
    }
    // An empty body calls no write callback: the receiver still sees the head.
    if (!transfer.begun && !transfer.begin()) {
        // libcurl reported success here, so the refusal is given the same code that a refused
        // piece produces.
        return std::unexpected(client_error(CURLE_WRITE_ERROR, "the body was refused"));
    }
    return {};
}

}  // namespace razuvod::app::model
