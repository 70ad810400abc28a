/*
 * Turns an error stack into the single error and message that a failing command sends to the front
 * end. The stack is first logged and perhaps reported as a crash, then its top error is matched in
 * turn against the engine's, the application's and the I/O type, with a text-only conversion for
 * the rest. The type definition and the two JSON forms below describe the same flat object, so a
 * change to its members has to be made in all three.
 */
#include "error/command_error.hpp"

#include <utility>

#include "error/engine_error.hpp"
#include "error/engine_error_hooks.hpp"
#include "error/error_json.hpp"
#include "foreign/io_error.hpp"
#include "json/tree.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "registry/crash_report_filters.hpp"

namespace razuvod::app {
namespace {

constexpr std::string_view LOG_TARGET = "razuvod_lib::error";

// The application error an engine error on top of a stack stands for.
Error from_engine_error(const engine::EngineError& error) {
    // Io and Internet share the wrapped foreign error with the engine error. Kinds without a
    // counterpart here keep the whole engine error as their payload, so its own kind still reaches
    // the front end under "details".
    switch (error.kind()) {
        case engine::EngineError::Kind::Io:
            return Error::io(error.io_error());
        case engine::EngineError::Kind::Internet:
            return Error::connection(error.http_error());
        case engine::EngineError::Kind::InternetConnection:
            return Error::internet_connection(std::string(error.text().value_or("")));
        default:
            return Error::engine(error);
    }
}

// A folder or an audio file that could not be opened: the kind already says what failed, so the
// message says why, in the words of the cause beneath it (the opener's or the file system's).
std::string app_error_message(const Error& error, const ErrorStack& stack) {
    const bool names_only_what_failed = error.kind() == Error::Kind::SaveDirectory ||
                                        error.kind() == Error::Kind::AudioPlaybackSource;
    // An error raised as the root has nothing beneath it, and a cause may have an empty text; both
    // cases fall through to the error's own text.
    if (names_only_what_failed && stack.next() != nullptr) {
        std::string cause = stack.next()->error().to_string();
        if (!cause.empty()) {
            return cause;
        }
    }
    return error.to_string();
}

json::NamedType define_command_error(json::TypeCatalogue& catalogue) {
    json::NamedType entry;
    entry.name = "CommandError";
    entry.module_path = "razuvod_lib::error";
    entry.docs = " コマンドが失敗したときにフロントエンドへ返すエラー";
    entry.location = json::SourceLocation::here();
    json::Structure body;
    body.shape = json::Shape::Record;
    // Flattened because the writers put "type" and "details" directly beside "message", with no
    // nested "error" object.
    body.fields.push_back(json::Field{.name = "error",
                                      .docs = " エラーの種類と詳細",
                                      .type = Error::type_definition(catalogue),
                                      .flatten = true});
    body.fields.push_back(json::Field{.name = "message",
                                      .docs = " 変換時にスタックの先頭にあったエラーのメッセージ",
                                      .type = json::string_type(catalogue)});
    entry.body = std::move(body);
    return entry;
}

}  // namespace

CommandError convert_error_stack_to_command_error(ErrorStack stack) {
    // The filters are asked once, so the log level and the decision to send a report agree.
    const bool reportable = is_crash_reportable(stack.shared_error());
    RZ_LOG(reportable ? log::Level::Error : log::Level::Warn, LOG_TARGET, "{}",
           stack.debug_string());
    if (reportable) {
        engine::capture_error_stack_report(stack);
    }

    // This refers into the stack, which the function owns by value, so it holds until the return.
    const ErrorObject& top = stack.error();
    if (const auto* engine_error = downcast<engine::EngineError>(top)) {
        // The message comes from the engine error and not from the converted one, whose text can
        // differ.
        return CommandError(std::make_shared<const Error>(from_engine_error(*engine_error)),
                            engine_error->to_string());
    }
    if (const auto* app_error = downcast<Error>(top)) {
        return CommandError(std::make_shared<const Error>(*app_error),
                            app_error_message(*app_error, stack));
    }
    if (top.is<IoError>()) {
        // The is<IoError>() test above makes the static cast valid. The cast pointer shares
        // ownership, so the I/O error outlives the stack.
        auto io = std::static_pointer_cast<const IoError>(stack.shared_error());
        return CommandError(std::make_shared<const Error>(Error::io(io)), io->to_string());
    }
    // A library's own error (SQLite, JSON, ONNX Runtime, ...) keeps its text under the general
    // kind; Internal is left for an error that says nothing.
    Error error = top.to_string().empty() ? Error::internal() : Error::other(top.to_string());
    // Taken before the error is moved from in the next statement. For a top error without text
    // this is the text of Internal.
    std::string message = error.to_string();
    return CommandError(std::make_shared<const Error>(std::move(error)), std::move(message));
}

json::TypeDescription CommandError::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named("razuvod_lib::error::CommandError", &define_command_error);
}

void write_json(json::Writer& writer, const CommandError& error) {
    writer.begin_object();
    // Writes into the object opened above: OutOfRange with 5 and 3 gives "type", then "details" as
    // [5,3], then "message".
    write_json_members(writer, error.error());
    writer.key("message").string(error.message());
    writer.end_object();
}

void to_json(json::Tree& tree, const CommandError& error) {
    // Starts from a fresh object, so nothing the tree held before remains beside the new members.
    tree = json::Tree::object();
    to_json_members(tree, error.error());
    tree["message"] = json::string_value(error.message());
}

}  // namespace razuvod::app
