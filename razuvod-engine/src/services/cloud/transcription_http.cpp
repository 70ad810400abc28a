/*
 * Sends one audio buffer as a multipart POST through libcurl and hands back either the whole reply
 * or the kind of failure. post_transcription checks for a stop, prepares the header list, the
 * handle and the form, sets the options and then blocks in curl_easy_perform. While it blocks,
 * libcurl calls append_header and append_body, which fill one ReplySink, and abort_on_stop, which
 * reads the two stop tokens. After a failed transfer the same sink and tokens tell the reason. An
 * error status such as 500 still counts as a reply here; the caller has to check is_success.
 */
#include "services/cloud/transcription_http.hpp"

#include <initializer_list>
#include <memory>
#include <stop_token>
#include <string_view>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::engine {
namespace {

// libcurl's process-wide set-up, done once; its result is kept for every later request.
CURLcode global_init_result() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for it. A failure is kept too, so later requests get the same code and the
    // set-up is not tried again.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeFree {
    void operator()(curl_mime* form) const { curl_mime_free(form); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using MimeForm = std::unique_ptr<curl_mime, MimeFree>;

// Joins libcurl's general text for the code with a detail of this request. An empty detail adds no
// colon, which matters for the error buffer, as libcurl may leave it empty.
HttpError client_error(CURLcode code, std::string_view detail) {
    std::string message = curl_easy_strerror(code);
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return HttpError(static_cast<int>(code), std::move(message));
}

std::unexpected<HttpFailure> no_reply(HttpError error) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::NoReply, std::move(error)});
}

std::unexpected<HttpFailure> abandoned() {
    return std::unexpected(HttpFailure{
        HttpFailure::Kind::Abandoned,
        HttpError(static_cast<int>(CURLE_ABORTED_BY_CALLBACK), "The transfer was abandoned")});
}

// One part of the form; a file part also has a file name and a content type.
struct FormPart {
    const char* name;
    std::string_view data;
    const char* file_name = nullptr;
    const char* type = nullptr;
};

// Each setter runs only while the code is still CURLE_OK, so the first failure is the one
// reported. The new part belongs to the form and is freed with it, which is why an early return
// has nothing to release.
std::expected<void, HttpError> add_part(curl_mime* form, const FormPart& part,
                                        const MimeCalls& mime) {
    const std::string detail = std::string("building the form part \"") + part.name + "\"";
    curl_mimepart* added = mime.addpart(form);
    if (added == nullptr) {
        return std::unexpected(client_error(CURLE_OUT_OF_MEMORY, detail));
    }
    CURLcode code = mime.name(added, part.name);
    if (code == CURLE_OK) {
        // The size is passed explicitly because WAV bytes can contain zeros and the view has no
        // terminator.
        code = mime.data(added, part.data.data(), part.data.size());
    }
    if (code == CURLE_OK && part.file_name != nullptr) {
        code = mime.filename(added, part.file_name);
    }
    if (code == CURLE_OK && part.type != nullptr) {
        code = mime.type(added, part.type);
    }
    if (code != CURLE_OK) {
        return std::unexpected(client_error(code, detail));
    }
    return {};
}

std::expected<MimeForm, HttpError> build_form(CURL* curl, std::span<const std::uint8_t> wav,
                                              const MimeCalls& mime) {
    MimeForm form(mime.init(curl));
    if (!form) {
        return std::unexpected(client_error(CURLE_OUT_OF_MEMORY, "creating the form"));
    }
    const FormPart parts[] = {
        {.name = "model", .data = TRANSCRIPTION_MODEL},
        {.name = "file",
         .data = {reinterpret_cast<const char*>(wav.data()), wav.size()},
         .file_name = "audio.wav",
         .type = "audio/wav"},
    };
    for (const FormPart& part : parts) {
        // An early return destroys the form with the parts added so far, so a half-built form does
        // not reach the caller.
        RZ_TRY(add_part(form.get(), part, mime));
    }
    return form;
}

// The reply as it arrives; the body is refused beyond the limit.
struct ReplySink {
    HttpReply reply{};
    std::size_t max_body_bytes = 0;
    bool overflowed = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto& sink = *static_cast<ReplySink*>(context);
    const std::size_t length = size * count;
    // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 1000
    // and 900 bytes held, a piece of 100 still fits and one of 101 is refused whole.
    if (length > sink.max_body_bytes - sink.reply.body.size()) {
        sink.overflowed = true;
        // Taking less than offered makes libcurl end the transfer with CURLE_WRITE_ERROR.
        return 0;
    }
    sink.reply.body.append(data, length);
    return length;
}

// Also takes off the line break that ends a header line. Text made of blanks alone gives an empty
// string.
std::string trimmed_header_text(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Keeps the header lines of the last response (a redirect or "100 Continue" starts anew).
std::size_t append_header(char* data, std::size_t size, std::size_t count, void* context) {
    auto& headers = static_cast<ReplySink*>(context)->reply.headers;
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Only the first colon splits, so "X-Time: 10:30" becomes "x-time" and "10:30". Names are
        // put in lower case because HTTP ignores their case; the value keeps its own.
        std::string name = trimmed_header_text(line.substr(0, colon));
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        headers.emplace_back(std::move(name), trimmed_header_text(line.substr(colon + 1)));
    }
    // The full size is reported for skipped lines too, such as the blank line after the headers;
    // any other number would make libcurl fail the transfer.
    return size * count;
}

// What ends a transfer early: the calling task's stop request, or the limits' abandon signal.
struct TransferStops {
    std::stop_token task;
    std::stop_token abandon;

    bool requested() const { return task.stop_requested() || abandon.stop_requested(); }
};

// Called by libcurl about once a second even while the peer is silent; a non-zero answer
// abandons the transfer with CURLE_ABORTED_BY_CALLBACK.
int abort_on_stop(void* stops, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
                  curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
    return static_cast<const TransferStops*>(stops)->requested() ? 1 : 0;
}

// The list is evaluated before the call, so later options are still attempted after one has
// failed. The first bad code in list order is returned.
CURLcode first_failure(std::initializer_list<CURLcode> codes) {
    for (const CURLcode code : codes) {
        if (code != CURLE_OK) {
            return code;
        }
    }
    return CURLE_OK;
}

}  // namespace

const MimeCalls& curl_mime_calls() {
    static const MimeCalls calls{curl_mime_init, curl_mime_addpart,  curl_mime_name,
                                 curl_mime_data, curl_mime_filename, curl_mime_type};
    return calls;
}

std::expected<HttpReply, HttpFailure> post_transcription(const std::string& base_address,
                                                         const std::string& api_key,
                                                         std::span<const std::uint8_t> wav,
                                                         const HttpLimits& limits,
                                                         const MimeCalls& mime) {
    // Throws if the task has already been asked to stop, so a task stop takes precedence over the
    // abandon signal. In both cases libcurl is not touched.
    rt::abort_point();
    if (limits.abandon.stop_requested()) {
        return abandoned();
    }
    if (const CURLcode init = global_init_result(); init != CURLE_OK) {
        return no_reply(client_error(init, "initialising libcurl"));
    }
    // What the handle points to is declared first, so that it outlives the handle's cleanup.
    char detail[CURL_ERROR_SIZE] = {};
    ReplySink sink{.max_body_bytes = limits.max_reply_bytes};
    const TransferStops stops{rt::current_stop_token(), limits.abandon};
    const std::string url = base_address + std::string(TRANSCRIPTION_PATH);
    // Sent as a header only: curl never logs it, as no debug output is switched on.
    const std::string authorization = "Authorization: Bearer " + api_key;
    // curl_slist_append copies the text, but the handle only borrows the list, so the list has to
    // live until the transfer is over.
    std::unique_ptr<curl_slist, SlistFree> headers(
        curl_slist_append(nullptr, authorization.c_str()));
    if (!headers) {
        return no_reply(client_error(CURLE_OUT_OF_MEMORY, "setting the request's headers"));
    }
    // The form can only be built with the handle, yet must be freed after it. Declaring it empty
    // here and filling it later gives that order of destruction.
    MimeForm form;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        return no_reply(client_error(CURLE_FAILED_INIT, "creating the request"));
    }
    CURL* handle = curl.get();
    auto built = build_form(handle, wav, mime);
    if (!built) {
        return no_reply(std::move(built).error());
    }
    form = std::move(*built);

    // The low-speed pair ends a transfer that stays below 1 byte per second for stall_timeout; no
    // limit on the total time is set, so a long upload that keeps moving is not cut off.
    // NOPROGRESS must be 0 or libcurl would not call abort_on_stop. NOSIGNAL keeps libcurl from
    // using signals, which are process-wide and unsuited to threads.
    const CURLcode configured = first_failure({
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail),
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get()),
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body),
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink),
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, append_header),
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink),
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L),
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abort_on_stop),
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stops),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.stall_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
    });
    if (configured != CURLE_OK) {
        return no_reply(client_error(configured, "setting the request's options"));
    }

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        // A transfer abandoned for a stop request ends the task as any runtime wait would.
        rt::abort_point();
        // A stopped task has thrown by now, so the callback's code together with the signal means
        // the limits' abandon. A different failure that happens to coincide with the signal keeps
        // its own code.
        if (code == CURLE_ABORTED_BY_CALLBACK && limits.abandon.stop_requested()) {
            return abandoned();
        }
        // The flag is needed because the code for a refused body also stands for other write
        // errors.
        if (sink.overflowed) {
            return std::unexpected(HttpFailure{
                HttpFailure::Kind::ReplyTooLarge,
                HttpError(static_cast<int>(code), "The reply is larger than " +
                                                      std::to_string(limits.max_reply_bytes) +
                                                      " bytes")});
        }
        // libcurl has written its own description of this failure into detail through
        // CURLOPT_ERRORBUFFER.
        return no_reply(client_error(code, detail));
    }
    const CURLcode status = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &sink.reply.status);
    if (status != CURLE_OK) {
        return no_reply(client_error(status, "reading the reply's status"));
    }
    return std::move(sink.reply);
}

// The separator goes before each entry except the first, so a reply without headers gives "{}".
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
