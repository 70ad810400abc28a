/*
 * Checks how an error stack becomes the answer a command gives to the page, and what is logged and
 * sent to the crash reporter on the way. Tables pair errors with their exact JSON, which is
 * produced by the streaming writer and by the nlohmann conversion and must agree. A shared fixture
 * registers the process-wide hooks once, then gives each test a fresh reporter and log capture, so
 * that events can be counted before and after a conversion. The last tests need no fixture: they
 * check debug texts and the type definitions behind the bindings.
 */
#include "error/command_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "error/crash_reporter.hpp"
#include "error/engine_error.hpp"
#include "error/engine_error_hooks.hpp"
#include "error/error_hooks.hpp"
#include "error/error_json.hpp"
#include "error/http_error.hpp"
#include "error/process_result.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "json/read_error.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app {
namespace {

using engine::EngineError;
using log::Level;

// Keeps the events in memory, so that a test can count how many reports a conversion caused.
class RecordingReporter final : public engine::CrashReporter {
  public:
    void capture(engine::CrashEvent event) override { events.push_back(std::move(event)); }
    std::vector<engine::CrashEvent> events;
};

// A foreign error no converter takes.
class ParseFailure final : public ErrorObject {
  public:
    // The display text and the debug text differ on purpose: the JSON must carry the first and the
    // log the second, so a mix-up shows.
    void write_text(std::string& out) const override { out += "parse failure"; }
    void write_debug(std::string& out) const override { out += "ParseFailure"; }
};

// A foreign error without a text.
class Silent final : public ErrorObject {
  public:
    // Writes nothing, which leaves the conversion without a message to pass on and makes it fall
    // back to Internal.
    void write_text(std::string& /*out*/) const override {}
    void write_debug(std::string& out) const override { out += "Silent"; }
};

// Goes through the streaming writer. Tests that also build an nlohmann tree compare the two, since
// a kind could come out right in one and wrong in the other.
std::string json_text(const CommandError& error) {
    std::string text;
    json::Writer writer(text);
    write_json(writer, error);
    return text;
}

// The engine's hooks and then the application's, as start-up registers them.
class CommandErrorTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The hooks belong to the process while SetUp runs before each test, so a function-local
        // static limits the registration to the first run. A test run on its own still gets them.
        static const bool registered = [] {
            engine::register_error_hooks();
            initialize_error();
            return true;
        }();
        (void)registered;
        // The reporter is a member of the fixture, and GoogleTest makes a new fixture object for
        // each test, so the report count starts at zero.
        engine::set_crash_reporter(reporter_);
    }
    void TearDown() override {
        // Takes the reporter out again, so that errors converted after this test don't land in it.
        engine::set_crash_reporter(nullptr);
        LogCaptureTest::TearDown();
    }

    std::size_t reports() const { return reporter_->events.size(); }

    // The events logged after the first `count`.
    std::vector<log::testing::CapturedEvent> events_after(std::size_t count) const {
        // Works on one snapshot of the log. The count must come from an earlier look at the same
        // capture, as a value above the current size would put the start past the end.
        std::vector<log::testing::CapturedEvent> all = events();
        return {all.begin() + static_cast<std::ptrdiff_t>(count), all.end()};
    }

  private:
    std::shared_ptr<RecordingReporter> reporter_ = std::make_shared<RecordingReporter>();
};

// The test moves the stack out, so each case can be converted once. The reported flag stands for
// two effects together: a crash report with an Error line, or no report with a Warn line.
struct ConversionCase {
    const char* name;
    ErrorStack stack;
    std::string json;
    bool reported;
};

std::vector<ConversionCase> conversion_cases() {
    // One foreign object of each sort is shared by the cases that need it, as the errors hold them
    // by shared pointer.
    auto io = std::make_shared<const IoError>(IoError::from_errno(ENOENT));
    auto http = std::make_shared<const engine::HttpError>(7, "Couldn't connect to server");
    std::vector<ConversionCase> cases;
    // With no converter for it, the error becomes Other, with its text as both details and
    // message. Other is itself a reported kind, yet nothing is reported here: the error on top of
    // the stack decides, not the kind it is turned into.
    cases.push_back({"a foreign error no converter takes keeps its own text",
                     ErrorStack::create(ParseFailure()),
                     R"({"type":"Other","details":"parse failure","message":"parse failure"})",
                     false});
    cases.push_back({"a library's error keeps its text",
                     to_error_stack(json::ReadError(json::ReadErrorKind::Syntax, "bad")),
                     R"({"type":"Other","details":"bad","message":"bad"})", false});
    // Put on the stack with create, the I/O error stays the application's own and is not reported.
    // The later case that passes through to_error_stack becomes the engine's Io, which gives the
    // same JSON type but is reported.
    cases.push_back(
        {"an I/O error put on a stack directly keeps its kind",
         ErrorStack::create(IoError(std::make_error_code(std::errc::no_such_file_or_directory),
                                    "Model file \"x.onnx\" is missing")),
         R"({"type":"Io","message":"Model file \"x.onnx\" is missing"})", false});
    cases.push_back(
        {"an error that says nothing is Internal", ErrorStack::create(Silent()),
         R"({"type":"Internal","message":"A fatal error has occurred in the internal system."})",
         false});
    // Two engine kinds have counterparts in the application and are not nested under Engine:
    // InternetConnection keeps its name and Internet becomes Connection. Neither is reported.
    cases.push_back(
        {"engine InternetConnection",
         ErrorStack::create(EngineError::internet_connection("offline")),
         R"({"type":"InternetConnection","details":"offline","message":"Internet connection error: offline"})",
         false});
    cases.push_back(
        {"engine Internet", ErrorStack::create(EngineError::internet(http)),
         R"({"type":"Connection","message":"Internet request error: Couldn't connect to server"})",
         false});
    // The raw strings with the delimiter j are needed where the text has a closing bracket right
    // before a quote, as in "(os error 2)" at the end of a message; a plain R"( would end there.
    cases.push_back({"an I/O error taken in becomes the engine's Io",
                     to_error_stack(IoError::from_errno(ENOENT)),
                     R"j({"type":"Io","message":"No such file or directory (os error 2)"})j",
                     true});
    // An engine kind without a counterpart is nested whole under details.error, while the message
    // is the engine's own text. The next case gives the same JSON from an application error that
    // wraps it, and differs in not being reported.
    cases.push_back(
        {"another engine kind", ErrorStack::create(EngineError::not_found("speaker.db")),
         R"({"type":"Engine","details":{"error":{"type":"NotFound","details":"speaker.db"}},"message":"Not found: speaker.db"})",
         true});
    cases.push_back(
        {"the same engine error inside the application's Engine is never reported",
         ErrorStack::create(Error::engine(EngineError::not_found("speaker.db"))),
         R"({"type":"Engine","details":{"error":{"type":"NotFound","details":"speaker.db"}},"message":"Not found: speaker.db"})",
         false});
    // The unwrapping seen above applies to an engine error on top of the stack. Once it is wrapped
    // in the application's Engine, it stays nested.
    cases.push_back(
        {"Engine keeps an InternetConnection nested",
         ErrorStack::create(Error::engine(EngineError::internet_connection("offline"))),
         R"({"type":"Engine","details":{"error":{"type":"InternetConnection","details":"offline"}},"message":"Internet connection error: offline"})",
         false});
    cases.push_back({"OutOfRange", ErrorStack::create(Error::out_of_range(5, 3)),
                     R"({"type":"OutOfRange","details":[5,3],"message":"Out of range: 5 len: 3"})",
                     true});
    cases.push_back(
        {"SaveDirectory", ErrorStack::create(Error::save_directory(SaveDirectoryError::OpenFailed)),
         R"({"type":"SaveDirectory","details":{"error":"OpenFailed"},"message":"保存先フォルダーを開けません。フォルダーのアクセス権を確認してください"})",
         false});
    // add_error_no_display puts a new error on top that gives the type and details but leaves the
    // message to the error below. The lower Other would be reported by itself; under SaveDirectory
    // it is not.
    cases.push_back(
        {"a folder that could not be opened says why in its cause's words",
         ErrorStack::create(Error::other("failed to open \"/rec\": No application is registered"))
             .add_error_no_display(Error::save_directory(SaveDirectoryError::OpenFailed)),
         R"({"type":"SaveDirectory","details":{"error":"OpenFailed"},"message":"failed to open \"/rec\": No application is registered"})",
         false});
    // The same pattern over an I/O error: taken in alone it would be reported as the engine's Io,
    // but AudioPlaybackSource on top stops that, and the page still gets the system's reason as
    // the message.
    cases.push_back(
        {"an audio file that could not be opened says why in its cause's words",
         to_error_stack(IoError::from_errno(ENOTDIR))
             .add_error_no_display(
                 Error::audio_playback_source(AudioPlaybackSourceError::OpenFailed)),
         R"j({"type":"AudioPlaybackSource","details":{"error":"OpenFailed"},"message":"Not a directory (os error 20)"})j",
         false});
    // The foreign error on top hides OutOfRange completely: its type and its numbers 5 and 3 are
    // missing from the answer, and its report is not made either.
    cases.push_back({"an application error below a foreign top error does not surface",
                     ErrorStack::create(Error::out_of_range(5, 3)).add_error(ParseFailure()),
                     R"({"type":"Other","details":"parse failure","message":"parse failure"})",
                     false});
    // The pushed context "download" appears in neither the type nor the message. A kind without a
    // payload leaves the details key out instead of sending null.
    cases.push_back({"a unit kind has no details",
                     ErrorStack::create(Error::cancel()).push_context("download"),
                     R"({"type":"Cancel","message":"Cancelled by user"})", false});
    // The engine's Io wraps the same object the application's Io then shares.
    cases.push_back({"engine Io made directly", ErrorStack::create(EngineError::io(io)),
                     R"j({"type":"Io","message":"No such file or directory (os error 2)"})j",
                     true});
    return cases;
}

TEST_F(CommandErrorTest, TopErrorDecidesTheAnswerTheLogLevelAndTheCrashReport) {
    // A non-const reference, because each stack is moved into the conversion.
    for (ConversionCase& c : conversion_cases()) {
        SCOPED_TRACE(c.name);
        const std::size_t logged_before = events().size();
        const std::size_t reports_before = reports();
        // Has to be taken before the conversion, which consumes the stack. The log is expected to
        // hold exactly this text.
        const std::string debug_text = c.stack.debug_string();

        const CommandError converted = convert_error_stack_to_command_error(std::move(c.stack));

        EXPECT_EQ(json_text(converted), c.json);
        nlohmann::json tree = converted;
        EXPECT_EQ(tree, nlohmann::json::parse(c.json));
        // Comparing the whole list also shows that a conversion logs once, with no second line
        // from a lower layer.
        EXPECT_EQ(
            events_after(logged_before),
            (std::vector<log::testing::CapturedEvent>{
                {c.reported ? Level::Error : Level::Warn, "razuvod_lib::error", debug_text}}));
        EXPECT_EQ(reports() - reports_before, c.reported ? 1U : 0U);
    }
}

TEST_F(CommandErrorTest, IoAndConnectionShareTheForeignErrorOfTheEngine) {
    auto http = std::make_shared<const engine::HttpError>(28, "Timeout was reached");
    const CommandError converted =
        convert_error_stack_to_command_error(ErrorStack::create(EngineError::internet(http)));
    const auto* held =
        std::get_if<std::shared_ptr<const engine::HttpError>>(&converted.error().payload());
    ASSERT_NE(held, nullptr);
    // Comparing addresses shows that the application's error shares the engine's HttpError and did
    // not copy it.
    EXPECT_EQ(held->get(), http.get());
    // The two texts differ: the converted Connection error prints the bare HTTP text, while the
    // message keeps the prefix of the engine error that was on top of the stack.
    EXPECT_EQ(converted.error().to_string(), "Timeout was reached");
    EXPECT_EQ(converted.message(), "Internet request error: Timeout was reached");
}

TEST_F(CommandErrorTest, AJoinedPanickingTaskAnswersJoinAndIsReported) {
    auto handle = rt::spawn("Panicker", []() -> int { throw std::runtime_error("boom"); });
    auto joined = handle.join();
    ASSERT_FALSE(joined.has_value());
    // Read now, because the error is moved into the stack a few lines on. The exact wording is not
    // fixed here; the test later asks just that it contains "boom".
    const std::string join_text = joined.error().text();

    const CommandError converted =
        convert_error_stack_to_command_error(to_error_stack(std::move(joined).error()));

    nlohmann::json expected = {
        {"type", "Join"}, {"details", join_text}, {"message", "Task join failed: " + join_text}};
    EXPECT_EQ(nlohmann::json::parse(json_text(converted)), expected);
    EXPECT_NE(join_text.find("boom"), std::string::npos) << join_text;
    // Join is one of the reported kinds, so an exception thrown in a task gives one crash report
    // and one Error line.
    EXPECT_EQ(reports(), 1U);
    ASSERT_EQ(events().size(), 1U);
    EXPECT_EQ(events()[0].level, Level::Error);
}

TEST_F(CommandErrorTest, ProcessResultAsyncRunsTheBodyHereAndConvertsItsFailure) {
    std::thread::id ran_on;
    const CommandResult<int> ok = process_result_async([&]() -> Result<int> {
        // Records the thread the body runs on. Despite the "async" in the name, it must be the
        // caller's, and the local variables captured by reference are then still alive.
        ran_on = std::this_thread::get_id();
        return 7;
    });
    EXPECT_EQ(ok, 7);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // Success hands the value through and logs nothing; logging belongs to the failure path, where
    // the single event is checked below.
    EXPECT_TRUE(events().empty());

    const CommandResult<void> failed =
        process_result_async([]() -> Result<void> { return fail(Error::session_not_found()); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Session not found");
    EXPECT_EQ(events().size(), 1U);
}

struct VariantCase {
    Error error;
    std::string json;  // the CommandError's JSON
};

// Every kind once, in declaration order.
std::vector<VariantCase> variant_cases() {
    using M = models::AIModelType;
    // The position in the list matters: the test compares entry i with kind number i, so a new
    // kind needs its entry at the same place here. Io and Connection have no details in their
    // JSON, since their foreign payload is not written out.
    auto io = std::make_shared<const IoError>(IoError::from_errno(EACCES));
    auto http = std::make_shared<const engine::HttpError>(6, "Couldn't resolve host name");
    return {
        {Error::io(io), R"j({"type":"Io","message":"Permission denied (os error 13)"})j"},
        {Error::connection(http),
         R"({"type":"Connection","message":"Couldn't resolve host name"})"},
        {Error::internet_connection("x"),
         R"({"type":"InternetConnection","details":"x","message":"Internet connection error: x"})"},
        {Error::other("x"), R"({"type":"Other","details":"x","message":"x"})"},
        {Error::could_not_get_cpu_count(),
         R"({"type":"CouldNotGetCpuCount","message":"Could not get number of CPUs"})"},
        {Error::app_data_directory_not_set(),
         R"({"type":"AppDataDirectoryNotSet","message":"App data directory not set"})"},
        {Error::app_data_directory_not_found(),
         R"({"type":"AppDataDirectoryNotFound","message":"App data directory not found"})"},
        {Error::engine_not_initialized(),
         R"({"type":"EngineNotInitialized","message":"Engine has not been initialized yet"})"},
        {Error::reconnect_target_device_not_set(),
         R"({"type":"ReconnectTargetDeviceNotSet","message":"Still not set reconnect target device"})"},
        {Error::out_of_range(18446744073709551615ULL, 0),
         R"({"type":"OutOfRange","details":[18446744073709551615,0],"message":"Out of range: 18446744073709551615 len: 0"})"},
        {Error::internal(),
         R"({"type":"Internal","message":"A fatal error has occurred in the internal system."})"},
        {Error::audio_encoder_not_found("flac"),
         R"({"type":"AudioEncoderNotFound","details":"flac","message":"Audio encoder not found: flac"})"},
        {Error::transcription_model_not_set(),
         R"({"type":"TranscriptionModelNotSet","message":"Transcription model not set"})"},
        {Error::display_to_user("x"),
         R"({"type":"DisplayToUser","details":"x","message":"Error: x"})"},
        {Error::audio_playback_source(AudioPlaybackSourceError::SourceNotFound),
         R"({"type":"AudioPlaybackSource","details":{"error":"SourceNotFound"},"message":"元の音声ファイルが見つかりません。移動または削除されていないか確認してください"})"},
        {Error::save_directory(SaveDirectoryError::NotFound),
         R"({"type":"SaveDirectory","details":{"error":"NotFound"},"message":"保存先フォルダーが見つかりません。移動または削除されていないか確認してください"})"},
        {Error::cancel(), R"({"type":"Cancel","message":"Cancelled by user"})"},
        {Error::failed_to_get_openai_api_key(),
         R"({"type":"FailedToGetOpenAIAPIKey","message":"Failed to get Online AI API key"})"},
        {Error::failed_to_set_openai_api_key(),
         R"({"type":"FailedToSetOpenAIAPIKey","message":"Failed to set Online AI API key"})"},
        {Error::key_not_found(), R"({"type":"KeyNotFound","message":"Key not found"})"},
        {Error::not_initialized("store"),
         R"({"type":"NotInitialized","details":"store","message":"Not initialized: store"})"},
        {Error::invalid_ai_model_type(M::TranscribeHighPrecision),
         R"({"type":"InvalidAIModelType","details":"TranscribeHighPrecision","message":"Invalid AI model type: TranscribeHighPrecision"})"},
        {Error::please_enter_title(),
         R"({"type":"PleaseEnterTitle","message":"Please enter title"})"},
        {Error::title_too_long(),
         R"({"type":"TitleTooLong","message":"Please enter title less than 255 characters"})"},
        {Error::session_not_found(), R"({"type":"SessionNotFound","message":"Session not found"})"},
        {Error::failed_to_get_session_information(),
         R"({"type":"FailedToGetSessionInformation","message":"Failed to get session information"})"},
        {Error::failed_to_change_session_name(),
         R"({"type":"FailedToChangeSessionName","message":"Failed to change session name"})"},
        {Error::output_dir_not_set(),
         R"({"type":"OutputDirNotSet","message":"Output directory is not set"})"},
        {Error::directory_not_found(),
         R"({"type":"DirectoryNotFound","message":"Directory not found"})"},
        {Error::engine(EngineError::no_device_found()),
         R"({"type":"Engine","details":{"error":{"type":"NoDeviceFound"}},"message":"No device found"})"},
        {Error::session_still_active(),
         R"({"type":"SessionStillActive","message":"Session is still active"})"},
        {Error::feature_not_enabled("x"),
         R"({"type":"FeatureNotEnabled","details":"x","message":"Feature is not enabled: x"})"},
        {Error::dictionary_not_available(),
         R"({"type":"DictionaryNotAvailable","message":"Dictionary not available"})"},
        {Error::join("x"), R"({"type":"Join","details":"x","message":"Task join failed: x"})"},
        {Error::invalid_rag_source_type("x"),
         R"({"type":"InvalidRagSourceType","details":"x","message":"Invalid RAG source type: x"})"},
        {Error::rag_chat_database_too_new(),
         R"({"type":"RagChatDatabaseTooNew","message":"RAGチャットDBはより新しいバージョンのRazuvodで作成されています。最新版を使用してください。"})"},
        {Error::source_not_found(), R"({"type":"SourceNotFound","message":"Source not found"})"},
        {Error::ingest_report_unsupported_source_type(),
         R"({"type":"IngestReportUnsupportedSourceType","message":"Ingest report is supported only for folder sources"})"},
        {Error::reindex_unsupported_source_type(),
         R"({"type":"ReindexUnsupportedSourceType","message":"Reindex is supported only for folder, meeting record, or meeting record collection sources"})"},
        {Error::folder_source_path_missing(),
         R"({"type":"FolderSourcePathMissing","message":"Folder source path is missing"})"},
        {Error::output_dir_not_found("/home/u/録音"),
         R"({"type":"OutputDirNotFound","details":"/home/u/録音","message":"保存先フォルダー「/home/u/録音」が見つかりません。移動または削除されていないか確認して、選び直してください。"})"},
    };
}

TEST_F(CommandErrorTest, EveryKindsJsonAndReportAnswer) {
    const std::vector<VariantCase> cases = variant_cases();
    // Stops the test when a kind was added without an entry. Without it the loop would pass over
    // the missing kind in silence.
    ASSERT_EQ(cases.size(), Error::KIND_COUNT);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const VariantCase& c = cases[i];
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.error.kind(), static_cast<Error::Kind>(i));
        // The expected answer comes from is_reported itself, so the loop shows that conversion
        // follows that function. Which kinds it names is fixed separately by the list at the end.
        const bool reported = Error::is_reported(c.error.kind());
        const std::size_t reports_before = reports();
        const CommandError converted =
            convert_error_stack_to_command_error(ErrorStack::create(c.error));
        EXPECT_EQ(json_text(converted), c.json);
        // The second form matters most for OutOfRange with 18446744073709551615, the largest
        // 64-bit unsigned value: a detour through a signed or floating-point number would change
        // it.
        nlohmann::json tree = converted;
        EXPECT_EQ(tree, nlohmann::json::parse(c.json));
        EXPECT_EQ(reports() - reports_before, reported ? 1U : 0U);
    }
    std::vector<std::string> reported;
    for (std::size_t i = 0; i < Error::KIND_COUNT; ++i) {
        if (Error::is_reported(static_cast<Error::Kind>(i))) {
            reported.emplace_back(Error::kind_name(static_cast<Error::Kind>(i)));
        }
    }
    // A written-out list, so that a change to what gets reported has to be made here too. Engine
    // is not in it, which is why a wrapped engine error goes unreported while the same error
    // directly on the stack may be reported.
    EXPECT_EQ(
        reported,
        (std::vector<std::string>{
            "Other", "CouldNotGetCpuCount", "AppDataDirectoryNotSet", "AppDataDirectoryNotFound",
            "OutOfRange", "Internal", "AudioEncoderNotFound", "FailedToGetOpenAIAPIKey",
            "FailedToSetOpenAIAPIKey", "KeyNotFound", "InvalidAIModelType", "Join"}));
}

TEST(ErrorForms, DebugFormsNameTheKindAndItsPayload) {
    // Shows the three shapes: a bare name for a kind without payload, brackets for plain values,
    // and braces with a field name for kinds such as SaveDirectory and Engine. Strings are quoted
    // and escaped, model names are not quoted.
    const std::pair<Error, std::string> cases[] = {
        {Error::cancel(), "Cancel"},
        {Error::other("a \"b\""), R"(Other("a \"b\""))"},
        {Error::out_of_range(5, 3), "OutOfRange(5, 3)"},
        {Error::invalid_ai_model_type(models::AIModelType::Gemma4_E2B_IT),
         "InvalidAIModelType(Gemma4_E2B_IT)"},
        {Error::save_directory(SaveDirectoryError::NotFound), "SaveDirectory { error: NotFound }"},
        {Error::engine(EngineError::not_found("x")), R"(Engine { error: NotFound("x") })"},
        {Error::io(std::make_shared<const IoError>(IoError::from_errno(ENOENT))),
         R"(Io(Os { code: 2, message: "No such file or directory" }))"},
    };
    for (const auto& [error, debug] : cases) {
        EXPECT_EQ(error.debug_string(), debug);
    }
}

TEST(ErrorTypes, BindingsTagErrorAdjacentlyAndFlattenItIntoCommandError) {
    json::TypeCatalogue catalogue;
    // Defining CommandError must also add the types it refers to, as nothing else is put into this
    // catalogue before the lookups below.
    CommandError::type_definition(catalogue);
    const json::NamedType* command = catalogue.find("razuvod_lib::error::CommandError");
    const json::NamedType* error = catalogue.find("razuvod_lib::error::Error");
    // find gives a null pointer for an unknown name, so both are checked before their bodies are
    // read.
    ASSERT_TRUE(command && error);
    const auto& fields = std::get<json::Structure>(command->body).fields;
    ASSERT_EQ(fields.size(), 2U);
    // Flattening puts the error's type and details beside message in one object, which is the
    // shape of the JSON texts in the tables above.
    EXPECT_TRUE(fields[0].flatten);
    EXPECT_EQ(fields[1].name, "message");

    const auto& body = std::get<json::Enumeration>(error->body);
    EXPECT_EQ(body.representation, json::Representation::adjacent("type", "details"));
    ASSERT_EQ(body.variants.size(), Error::KIND_COUNT);
    // Variant 0 is Io. Its payload is marked as skipped, so the bindings promise no details for
    // it, in line with the JSON.
    EXPECT_EQ(body.variants[0].fields[0].attributes, json::FieldAttributes::skipped());
    for (const char* referenced :
         {"ai_models::models::AIModelType", "razuvod_engine::error::EngineError",
          "razuvod_lib::error::SaveDirectoryError",
          "razuvod_lib::error::AudioPlaybackSourceError"}) {
        // A referenced type that was not in the catalogue would leave the bindings with a name
        // that has no definition.
        EXPECT_NE(catalogue.find(referenced), nullptr) << referenced;
    }
}

}  // namespace
}  // namespace razuvod::app
