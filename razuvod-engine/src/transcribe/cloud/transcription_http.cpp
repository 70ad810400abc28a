/*
 * Sends one WAV recording as a multipart POST through libcurl's blocking easy interface and
 * gathers the status, headers and body into an HttpReply. A call makes its own handle, form and
 * header list, each held by a unique_ptr with a matching deleter, while the global curl set-up is
 * shared by the process. During curl_easy_perform, libcurl calls append_body and append_header,
 * which fill the reply through pointers registered beforehand. An HTTP error status such as 401
 * still comes back as a value, so callers test is_success(); the error branch carries curl's own
 * failure codes.
 */
#include "transcribe/cloud/transcription_http.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "error_stack/error_object.hpp"

namespace razuvod::engine {
namespace {

// Must run before the first easy handle is made. call_once lets threads that arrive together wait
// for a single initialisation.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl may deliver one body in many chunks, so each is appended. Returning a number other than
// the bytes offered would make curl abort the transfer with a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// Strips blanks and line ends from both sides: " application/json\r\n" gives "application/json",
// and text made up of blanks gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Keeps the header lines of the last response (a redirect or "100 Continue" starts anew).
std::size_t append_header(char* data, std::size_t size, std::size_t count, void* reply) {
    auto& headers = static_cast<HttpReply*>(reply)->headers;
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Splitting at the first colon keeps later ones in the value: "X-Time: 10:20" becomes
        // "x-time" and "10:20". The blank line that closes the header block has no colon and adds
        // nothing.
        std::string name = trimmed(line.substr(0, colon));
        for (char& c : name) {
            // std::tolower is undefined for negative arguments other than EOF, and a plain char
            // can be negative for bytes above 127, hence the cast to unsigned char.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        headers.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

// Joins curl's general text for the code with the detail, if there is one, as "general: detail".
// The curl code becomes the number of the error.
HttpError client_error(CURLcode code, const char* detail) {
    std::string message = curl_easy_strerror(code);
    if (detail != nullptr && *detail != '\0') {
        message += ": ";
        message += detail;
    }
    return HttpError(static_cast<int>(code), std::move(message));
}

}  // namespace

std::expected<HttpReply, HttpError> post_transcription(const std::string& base_address,
                                                       const std::string& api_key,
                                                       std::span<const std::uint8_t> wav) {
    ensure_curl_initialised();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        return std::unexpected(client_error(CURLE_FAILED_INIT, nullptr));
    }
    CURL* handle = curl.get();
    const std::string url = base_address + std::string(TRANSCRIPTION_PATH);

    std::unique_ptr<curl_mime, MimeFree> form(curl_mime_init(handle));
    curl_mimepart* model = curl_mime_addpart(form.get());
    curl_mime_name(model, "model");
    curl_mime_data(model, TRANSCRIPTION_MODEL.data(), TRANSCRIPTION_MODEL.size());
    curl_mimepart* file = curl_mime_addpart(form.get());
    curl_mime_name(file, "file");
    // The explicit size keeps zero bytes in the audio from ending the data early. curl copies the
    // bytes into the part.
    curl_mime_data(file, reinterpret_cast<const char*>(wav.data()), wav.size());
    curl_mime_filename(file, "audio.wav");
    curl_mime_type(file, "audio/wav");

    // Sent as a header only: curl never logs it, as no debug output is switched on.
    const std::string authorization = "Authorization: Bearer " + api_key;
    std::unique_ptr<curl_slist, SlistFree> headers(
        curl_slist_append(nullptr, authorization.c_str()));
    if (!headers) {
        return std::unexpected(client_error(CURLE_OUT_OF_MEMORY, nullptr));
    }

    HttpReply reply;
    // Zero-filled so that a failure for which curl writes no detail reads as an empty string,
    // which client_error leaves out.
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // curl stores plain pointers to the form, header list, reply and detail buffer, so these
    // locals must stay alive until curl_easy_perform returns.
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, append_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    // Signals used for name lookup timeouts would act on the whole process, so a program with
    // several threads has to turn them off.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        return std::unexpected(client_error(code, detail));
    }
    // curl writes a long through this pointer, which is why HttpReply::status has that type.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// Walks the headers as a list rather than a map, so a name received twice is shown twice, in
// arrival order.
std::string headers_debug_string(const HttpReply& reply) {
    std::string out = "{";
    for (std::size_t i = 0; i < reply.headers.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        write_quoted(out, reply.headers[i].first);
        out += ": ";
        write_quoted(out, reply.headers[i].second);
    }
    out += "}";
    return out;
}

}  // namespace razuvod::engine
