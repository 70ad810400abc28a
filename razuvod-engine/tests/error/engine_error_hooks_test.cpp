/*
 * Checks the two hooks the engine registers with the error stack: a converter that turns boxed I/O
 * and HTTP errors into engine errors, and a filter that decides whether a stack becomes a crash
 * event. Some tests call the hooks directly; others go through to_error_stack() or
 * capture_error_stack_report(), which reach them through the registries. Registration happens once
 * per process, while each test gets its own recording reporter, installed in SetUp and removed in
 * TearDown. An event reaches that reporter only if the filter says Report for the root of the
 * stack.
 */
#include "error/engine_error_hooks.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "all_kinds.hpp"
#include "error/crash_reporter.hpp"
#include "error/engine_error.hpp"
#include "error/http_error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {
namespace {

// A foreign error that is neither an I/O nor an HTTP error.
class ParseFailure final : public ErrorObject {
  public:
    void write_text(std::string& out) const override { out += "parse failure"; }
    void write_debug(std::string& out) const override { out += "ParseFailure"; }
};

// A foreign error whose cause is an engine error.
class Wrapper final : public ErrorObject {
  public:
    void write_text(std::string& out) const override { out += "wrapper"; }
    void write_debug(std::string& out) const override { out += "Wrapper"; }
    // Points into this object, so the cause is valid only as long as the wrapper is.
    const ErrorObject* source() const noexcept override { return &inner_; }

  private:
    // An I/O engine error would be reported if it were the root. The filter having no opinion on
    // the wrapper thus shows that it does not look at causes.
    EngineError inner_ = EngineError::io(std::make_shared<const IoError>(IoError::from_errno(EIO)));
};

// Keeps each event in memory in the order captured, so tests can inspect what would have been
// sent.
class RecordingReporter final : public CrashReporter {
  public:
    void capture(CrashEvent event) override { events.push_back(std::move(event)); }
    std::vector<CrashEvent> events;
};

// The engine's converter and filter are the only entries of this process's registries.
class EngineErrorHooks : public ::testing::Test {
  protected:
    void SetUp() override {
        // A static local is initialised only by the first SetUp in the process, so later tests do
        // not register the hooks a second time.
        static const bool registered = [] {
            register_error_hooks();
            return true;
        }();
        (void)registered;
        set_crash_reporter(reporter_);
    }
    // Null brings back the default reporter, so no event from a later test lands in this one.
    void TearDown() override { set_crash_reporter(nullptr); }

    // Reads this fixture's own recorder even when another reporter is installed.
    const std::vector<CrashEvent>& events() const { return reporter_->events; }

  private:
    std::shared_ptr<RecordingReporter> reporter_ = std::make_shared<RecordingReporter>();
};

CrashReportDecision decide(EngineError error) {
    return crash_report_decision(std::make_shared<const EngineError>(std::move(error)));
}

TEST_F(EngineErrorHooks, ConverterWrapsIoAndHttpErrorsKeepingTheSameObject) {
    auto io = std::make_unique<IoError>(IoError::from_errno(ENOENT));
    // The address is taken before the move. Finding it again inside the engine error proves that
    // the object was handed over and not copied.
    const IoError* io_address = io.get();
    WrapOutcome wrapped = engine::try_wrap_boxed_error(std::move(io));
    ASSERT_TRUE(wrapped.accepted);
    // The downcast gives null for another type, so the assertion below has to come before any use
    // of the pointer.
    const EngineError* from_io = downcast<EngineError>(*wrapped.error);
    ASSERT_NE(from_io, nullptr);
    EXPECT_EQ(from_io->kind(), EngineError::Kind::Io);
    EXPECT_EQ(from_io->io_error().get(), io_address);
    EXPECT_EQ(from_io->to_string(), "No such file or directory (os error 2)");

    auto http = std::make_unique<HttpError>(28, "Timeout was reached");
    const HttpError* http_address = http.get();
    wrapped = engine::try_wrap_boxed_error(std::move(http));
    ASSERT_TRUE(wrapped.accepted);
    const EngineError* from_http = downcast<EngineError>(*wrapped.error);
    ASSERT_NE(from_http, nullptr);
    EXPECT_EQ(from_http->kind(), EngineError::Kind::Internet);
    EXPECT_EQ(from_http->http_error().get(), http_address);
    EXPECT_EQ(from_http->to_string(), "Internet request error: Timeout was reached");
}

TEST_F(EngineErrorHooks, ConverterHandsOtherErrorsBackUntouched) {
    auto other = std::make_unique<ParseFailure>();
    const ErrorObject* address = other.get();
    // A declined error travels back in the outcome, so the caller still owns the same object.
    const WrapOutcome declined = engine::try_wrap_boxed_error(std::move(other));
    EXPECT_FALSE(declined.accepted);
    EXPECT_EQ(declined.error.get(), address);

    // An engine error is not an I/O error either.
    const WrapOutcome own = engine::try_wrap_boxed_error(box_error(EngineError::debug()));
    EXPECT_FALSE(own.accepted);
}

TEST_F(EngineErrorHooks, IntakeOfAnIoErrorGivesAnEngineRoot) {
    // Goes through the registered converter, unlike the tests above, which call it directly.
    const ErrorStack stack = to_error_stack(IoError::from_errno(EACCES));
    EXPECT_TRUE(root_is(stack, EngineError::Kind::Io));
    // A stack made from a converted foreign error is not marked for display, even though its root
    // is now an engine error.
    EXPECT_FALSE(stack.display());
    EXPECT_EQ(stack.error().to_string(), "Permission denied (os error 13)");
}

TEST_F(EngineErrorHooks, FilterKeepsTheFixedKindsOutAndIsSilentOnOtherTypes) {
    // Names are matched letter for letter with kind_name(). A misspelled entry matches no kind,
    // and the loop below would then expect Report for the kind it was meant to cover.
    const std::set<std::string> never_reported = {
        "NoDeviceFound",
        "NoParent",
        "TaskAlreadyStarted",
        "NoMoreModels",
        "SpeakerAlreadyExists",
        "SpeakerNotFound",
        "SessionDeletionInProgress",
        "MicrophoneDenied",
        "ScreenCaptureDenied",
        "EmptyTranscript",
        "Debug",
        "ContextTooSmall",
        "LLMGenerationCanceled",
        "InternetConnection",
        "Internet",
        "EmbeddingNotFound",
        "NotAvailable",
        "EngineNotInitialized",
        "NotificationSendFailed",
        "TaskCancelled",
        "InsufficientGPUMemory",
        "MarkdownParsing",
        "TranscriptionCancelled",
        "OrtSessionCreation",
    };
    // A set drops duplicates, so this confirms that the names are all different.
    ASSERT_EQ(never_reported.size(), 24U);

    EXPECT_EQ(decide(EngineError::not_available("LLM")), CrashReportDecision::DoNotReport);
    EXPECT_EQ(decide(EngineError::internet(std::make_shared<const HttpError>(7, "refused"))),
              CrashReportDecision::DoNotReport);
    EXPECT_EQ(decide(EngineError::io(std::make_shared<const IoError>(IoError::from_errno(EIO)))),
              CrashReportDecision::Report);
    EXPECT_EQ(decide(EngineError::llm_timeout("ping")), CrashReportDecision::Report);
    EXPECT_EQ(decide(EngineError::invalid_parameter("x")), CrashReportDecision::Report);

    // The whole table: the decision depends on the kind alone.
    for (std::size_t i = 0; i < EngineError::KIND_COUNT; ++i) {
        const EngineError& error = testing::kind_case(i).error;
        // A kind that is not listed is expected to be reported, so adding a kind that should stay
        // out means adding its name above.
        const bool reported = !never_reported.contains(std::string(error.kind_name()));
        EXPECT_EQ(decide(error),
                  reported ? CrashReportDecision::Report : CrashReportDecision::DoNotReport)
            << error.kind_name();
    }

    // NoOpinion differs from DoNotReport: it leaves the decision to other filters.
    EXPECT_EQ(crash_report_decision(std::make_shared<const ParseFailure>()),
              CrashReportDecision::NoOpinion);
    EXPECT_EQ(crash_report_decision(std::make_shared<const Wrapper>()),
              CrashReportDecision::NoOpinion);
}

TEST_F(EngineErrorHooks, ReportHasOneRecordPerStackOfTheChainOutermostFirst) {
    // Each add_error() puts its error on top, so the chain reads outer, middle, inner and the root
    // is the timeout.
    const ErrorStack stack = ErrorStack::create(EngineError::not_found("inner"))
                                 .add_error(EngineError::transcription("middle"))
                                 .add_error(EngineError::llm_timeout("outer"));
    capture_error_stack_report(stack);

    // The whole chain makes one event with three exceptions, not three events.
    ASSERT_EQ(events().size(), 1U);
    const CrashEvent& event = events().front();
    EXPECT_EQ(event.level, CrashLevel::Error);
    ASSERT_EQ(event.exceptions.size(), 3U);
    // Walks the stack in step with the exceptions; running out of stacks early fails the assertion
    // in the loop.
    const ErrorStack* current = &stack;
    for (const CrashException& exception : event.exceptions) {
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(exception.type, "Error");
        EXPECT_EQ(exception.value, current->debug_string());
        current = current->next();
    }
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the text after the first line open.
    EXPECT_EQ(event.exceptions[0].value.rfind("LLMTimeout(\"outer\")\n", 0), 0U);
}

TEST_F(EngineErrorHooks, OnlyTheRootDecidesWhetherAReportIsSent) {
    // A never-reported root with a reported cause.
    capture_error_stack_report(ErrorStack::create(EngineError::invalid_parameter("x"))
                                   .add_error(EngineError::not_available("RAG")));
    // A foreign root: the engine's filter has no opinion and no filter says Report.
    capture_error_stack_report(ErrorStack::create(ParseFailure()));
    // Covers both captures above: the first root is refused outright, and the second finds no
    // filter in favour.
    EXPECT_TRUE(events().empty());
}

TEST_F(EngineErrorHooks, TheDefaultReporterDropsEvents) {
    set_crash_reporter(nullptr);
    ASSERT_NE(crash_reporter(), nullptr);
    capture_error_stack_report(ErrorStack::create(EngineError::debug()));
    // A Debug root is filtered out before any reporter is asked, so this timeout is the one that
    // reaches the default reporter.
    capture_error_stack_report(ErrorStack::create(EngineError::llm_timeout("t")));
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace razuvod::engine
