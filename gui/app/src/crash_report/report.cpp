/*
 * Writes a report as the JSON event and wraps it in the envelope text that is posted.
 * envelope_text builds the event first, because the header in front of it states its length. The
 * helpers each write one complete JSON value, so a caller must write the key before calling them;
 * write_optional is the exception and writes key and value together. Parts of the report that are
 * absent or empty leave out their key altogether.
 */
#include "crash_report/report.hpp"

#include "json/writer.hpp"

namespace razuvod::app::crash_report {
namespace {

void write_texts(json::Writer& writer, const std::map<std::string, std::string>& texts) {
    writer.begin_object();
    // A std::map iterates in key order, so equal maps give the same text.
    for (const auto& [key, value] : texts) {
        writer.key(key).string(value);
    }
    writer.end_object();
}

void write_optional(json::Writer& writer, std::string_view key,
                    const std::optional<std::string>& value) {
    // Writes neither key nor value when absent, so the enclosing object stays well formed. A
    // string that is present but empty is still written.
    if (value) {
        writer.key(key).string(*value);
    }
}

void write_log_entry(json::Writer& writer, const LogEntry& entry) {
    // The parameters are written beside the message, not merged into it; an entry without any has
    // an empty array.
    writer.begin_object().key("message").string(entry.message).key("params").begin_array();
    for (const std::string& param : entry.params) {
        writer.string(param);
    }
    writer.end_array().end_object();
}

void write_exceptions(json::Writer& writer, const std::vector<ReportException>& exceptions) {
    // The list sits in an object under "values", the shape the event format uses for exceptions
    // and breadcrumbs. The order of the report is kept.
    writer.begin_object().key("values").begin_array();
    for (const ReportException& exception : exceptions) {
        writer.begin_object()
            .key("type")
            .string(exception.type)
            .key("value")
            .string(exception.value)
            .end_object();
    }
    writer.end_array().end_object();
}

void write_images(json::Writer& writer, const std::vector<LoadedImage>& images) {
    writer.begin_object().key("images").begin_array();
    for (const LoadedImage& image : images) {
        // The type is fixed to "elf", the format of Linux binaries, so images of another format
        // would be labelled wrongly if they were ever added.
        writer.begin_object().key("type").string("elf").key("name").string(image.name);
        write_optional(writer, "debug_file", image.debug_file);
        write_optional(writer, "code_file", image.code_file);
        writer.end_object();
    }
    writer.end_array().end_object();
}

void write_user(json::Writer& writer, const ReportUser& user) {
    // With no field set this still writes an empty object, because the caller has already written
    // the key.
    writer.begin_object();
    write_optional(writer, "id", user.id);
    write_optional(writer, "username", user.username);
    write_optional(writer, "ip_address", user.ip_address);
    writer.end_object();
}

void write_request(json::Writer& writer, const ReportRequest& request) {
    writer.begin_object();
    write_optional(writer, "url", request.url);
    write_optional(writer, "method", request.method);
    // Unlike the optional fields, the headers are written even when there are none, as an empty
    // object.
    writer.key("headers");
    write_texts(writer, request.headers);
    writer.end_object();
}

void write_breadcrumbs(json::Writer& writer, const std::vector<Breadcrumb>& breadcrumbs) {
    writer.begin_object().key("values").begin_array();
    for (const Breadcrumb& breadcrumb : breadcrumbs) {
        writer.begin_object()
            .key("category")
            .string(breadcrumb.category)
            .key("message")
            .string(breadcrumb.message)
            .end_object();
    }
    writer.end_array().end_object();
}

}  // namespace

std::string_view to_string(ReportLevel level) {
    switch (level) {
        case ReportLevel::Debug:
            return "debug";
        case ReportLevel::Info:
            return "info";
        case ReportLevel::Warning:
            return "warning";
        case ReportLevel::Error:
            return "error";
        case ReportLevel::Fatal:
            return "fatal";
    }
    // Reached only by a value outside the enumerators, which is written as an error.
    return "error";
}

std::string event_json(const Report& report, const ReportEnvelope& envelope) {
    std::string out;
    // The writer appends to the string it is given, so out holds the whole event once the outer
    // object is closed.
    json::Writer writer(out);
    writer.begin_object()
        .key("event_id")
        .string(envelope.event_id)
        .key("timestamp")
        .number(envelope.timestamp)
        .key("platform")
        .string("native")
        .key("level")
        .string(to_string(report.level))
        .key("release")
        .string(envelope.release);
    write_optional(writer, "message", report.message);
    // The key call hands back the writer, so the key is in place before the helper begins its
    // object.
    if (report.log_entry) {
        write_log_entry(writer.key("logentry"), *report.log_entry);
    }
    if (!report.exceptions.empty()) {
        write_exceptions(writer.key("exception"), report.exceptions);
    }
    if (!report.tags.empty()) {
        write_texts(writer.key("tags"), report.tags);
    }
    if (!report.contexts.empty()) {
        // One object nested in another: each context name is a key whose value is that context's
        // own map of texts.
        writer.key("contexts").begin_object();
        for (const auto& [name, context] : report.contexts) {
            write_texts(writer.key(name), context);
        }
        writer.end_object();
    }
    if (!report.images.empty()) {
        write_images(writer.key("debug_meta"), report.images);
    }
    // before_send empties the user, the server name, the request, the breadcrumbs and the modules,
    // so these keys appear only for reports that did not pass through it.
    if (report.user) {
        write_user(writer.key("user"), *report.user);
    }
    write_optional(writer, "server_name", report.server_name);
    if (report.request) {
        write_request(writer.key("request"), *report.request);
    }
    if (!report.breadcrumbs.empty()) {
        write_breadcrumbs(writer.key("breadcrumbs"), report.breadcrumbs);
    }
    if (!report.modules.empty()) {
        write_texts(writer.key("modules"), report.modules);
    }
    writer.end_object();
    return out;
}

// Three parts, each closed by a line feed: the envelope header, the item header and the event. The
// id in the envelope header and the one inside the event come from the same ReportEnvelope and so
// agree.
std::string envelope_text(const Report& report, const ReportEnvelope& envelope) {
    const std::string event = event_json(report, envelope);
    std::string out;
    // Each header gets a writer of its own, since each is a separate JSON document in the same
    // string.
    json::Writer(out).begin_object().key("event_id").string(envelope.event_id).end_object();
    out += '\n';
    // The length counts the bytes of the event alone: for an event of 200 bytes it is 200,
    // although a line feed follows. It must match exactly, as the receiver uses it to find the end
    // of the event, so the event must not be changed after this point.
    json::Writer(out)
        .begin_object()
        .key("type")
        .string("event")
        .key("length")
        .number(event.size())
        .end_object();
    out += '\n';
    out += event;
    out += '\n';
    return out;
}

}  // namespace razuvod::app::crash_report
