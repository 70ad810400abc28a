/*
 * Fixes the outward forms of an engine error, namely its message, debug text and JSON, and how it
 * behaves inside results and error stacks. JSON is checked by two routes: the writer puts type
 * before details, while the tree lists members in key order. A shared table with one case per kind
 * covers every kind, and the tests after it look at single traits such as escaping, empty values,
 * shared payloads and causes. The last tests follow an error from a failing call into a stack,
 * where only the root determines its kind.
 */
#include "error/engine_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "all_kinds.hpp"
#include "error/engine_error_json.hpp"
#include "error/engine_error_value.hpp"
#include "error/http_error.hpp"
#include "error/markdown_diagnostic.hpp"
#include "error/platform_error.hpp"
#include "error_stack/map_err_stack.hpp"
#include "error_stack/result.hpp"
#include "foreign/io_error.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

using testing::kind_case;
using testing::KindCase;

// Makes a new object on each call with a single owner, which the use counts in
// CopiesShareTheWrappedIoError rely on.
std::shared_ptr<const IoError> enoent() {
    return std::make_shared<const IoError>(IoError::from_errno(ENOENT));
}

std::shared_ptr<const HttpError> refused() {
    return std::make_shared<const HttpError>(7, "Couldn't connect to server");
}

const PlatformErrorRecord COREAUDIO_PARAM{.domain = "com.apple.coreaudio", .code = -50};

// Uses the direct writer, whose output keeps the order in which the members are written.
std::string compact(const EngineError& error) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, error);
    return out;
}

// Goes through a tree first, so members come out sorted by key and the text differs from compact()
// for the same error.
std::string tree_text(const EngineError& error) {
    return json::to_compact_text(json::Tree(error));
}

TEST(EngineErrorTest, EveryKindHasItsMessageDebugFormAndJson) {
    for (std::size_t i = 0; i < EngineError::KIND_COUNT; ++i) {
        const KindCase& c = kind_case(i);
        SCOPED_TRACE(c.debug);
        // The table position has to equal the number of the kind, so a kind added in the middle of
        // the enum needs its case at the same place in the table.
        EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i);
        EXPECT_EQ(c.error.to_string(), c.message);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        EXPECT_EQ(compact(c.error), c.json);
        // The tree route holds the same object, whatever its member order.
        const json::ReadResult<json::Tree> expected = json::parse(c.json);
        ASSERT_TRUE(expected.has_value());
        // Trees are compared by content, so the expected text can serve here although it is in the
        // writer's order.
        EXPECT_EQ(json::Tree(c.error), *expected);
    }
}

TEST(EngineErrorTest, KindNamesAreTheDeclaredNames) {
    EXPECT_EQ(EngineError::kind_name(EngineError::Kind::Io), "Io");
    // The name is matched exactly as declared, spelling included.
    EXPECT_EQ(EngineError::kind_name(EngineError::Kind::FailedInitializzationCoreAudio),
              "FailedInitializzationCoreAudio");
    EXPECT_EQ(EngineError::not_found("x").kind_name(), "NotFound");
    EXPECT_EQ(EngineError::kind_name(EngineError::Kind::LLMInvalidPayload), "LLMInvalidPayload");
}

TEST(EngineErrorTest, FatalProcessMessageCarriesTheCodeOnlyWhenPresent) {
    // The code stands in brackets with its sign when present. Without one, the message drops the
    // brackets but the JSON still has the member, as null. The full text shows up only in the
    // JSON.
    const struct {
        std::optional<std::int32_t> code;
        const char* message;
        const char* json;
    } cases[] = {
        {137, "Fatal LLM process error (137): worker died",
         R"({"type":"LLMFatalProcess","details":{"code":137,"message":"worker died","full":"trace"}})"},
        {-9, "Fatal LLM process error (-9): worker died",
         R"({"type":"LLMFatalProcess","details":{"code":-9,"message":"worker died","full":"trace"}})"},
        {std::nullopt, "Fatal LLM process error: worker died",
         R"({"type":"LLMFatalProcess","details":{"code":null,"message":"worker died","full":"trace"}})"},
    };
    for (const auto& c : cases) {
        const EngineError error = EngineError::llm_fatal_process(c.code, "worker died", "trace");
        EXPECT_EQ(error.to_string(), c.message);
        EXPECT_EQ(compact(error), c.json);
    }
    // The helper supplies the leading space itself, so a missing code leaves no double space in
    // the message.
    EXPECT_EQ(format_llm_error_code(137), " (137)");
    EXPECT_EQ(format_llm_error_code(-2), " (-2)");
    EXPECT_EQ(format_llm_error_code(std::nullopt), "");
}

TEST(EngineErrorTest, TreeListsMembersInKeyOrder) {
    // A start above the end is accepted as given, and end is listed before start because keys are
    // sorted.
    EXPECT_EQ(tree_text(EngineError::invalid_range(3, 1)),
              R"({"details":{"end":1,"start":3},"type":"InvalidRange"})");
    EXPECT_EQ(tree_text(EngineError::llm_fatal_process(std::nullopt, "m", "f")),
              R"({"details":{"code":null,"full":"f","message":"m"},"type":"LLMFatalProcess"})");
    // Neither the domain nor the code of the platform error is written: details is present but
    // empty.
    EXPECT_EQ(tree_text(EngineError::start_stream(COREAUDIO_PARAM)),
              R"({"details":{},"type":"StartStream"})");
    // Io has no details member at all, unlike the empty object of StartStream.
    EXPECT_EQ(tree_text(EngineError::io(enoent())), R"({"type":"Io"})");
}

TEST(EngineErrorTest, TextsAreEscapedInJsonAndDebugButNotInTheMessage) {
    // The hex escape has to stay at the end of the literal, because it would absorb any hex digits
    // that followed it.
    const std::string text = "a \"quoted\" \\ path\nnext\x01";
    const EngineError error = EngineError::not_found(text);
    EXPECT_EQ(error.to_string(), "Not found: " + text);
    EXPECT_EQ(error.debug_string(), R"(NotFound("a \"quoted\" \\ path\nnext\u{1}"))");
    EXPECT_EQ(compact(error),
              R"({"type":"NotFound","details":"a \"quoted\" \\ path\nnext\u0001"})");
    EXPECT_EQ(tree_text(error),
              R"({"details":"a \"quoted\" \\ path\nnext\u0001","type":"NotFound"})");
}

TEST(EngineErrorTest, JapaneseTextIsWrittenAsRawUtf8) {
    const EngineError error = EngineError::speaker_not_found("話者1");
    EXPECT_EQ(error.to_string(), "Speaker not found: 話者1");
    EXPECT_EQ(compact(error), R"({"type":"SpeakerNotFound","details":{"name":"話者1"}})");
    EXPECT_EQ(tree_text(error), R"({"details":{"name":"話者1"},"type":"SpeakerNotFound"})");
}

TEST(EngineErrorTest, ZeroAndEmptyValuesAreWritten) {
    EXPECT_EQ(compact(EngineError::invalid_channel_count(0, 0)),
              R"({"type":"InvalidChannelCount","details":{"expected":0,"found":0}})");
    // An empty text still produces its member, so a reader can rely on details being there.
    EXPECT_EQ(compact(EngineError::not_available("")), R"({"type":"NotAvailable","details":""})");
    EXPECT_EQ(compact(EngineError::send("")), R"({"type":"Send","details":{"error":""}})");
    // The largest value is written digit by digit, without the rounding a floating-point number
    // would bring. The expected digits assume a 64-bit size_t.
    EXPECT_EQ(compact(EngineError::invalid_range(0, SIZE_MAX)),
              R"({"type":"InvalidRange","details":{"start":0,"end":18446744073709551615}})");
    // The space before the text remains when the text is empty.
    EXPECT_EQ(EngineError::not_available("").to_string(), "Not available ");
}

TEST(EngineErrorTest, CopiesShareTheWrappedIoError) {
    const std::shared_ptr<const IoError> io = enoent();
    // Held by pointer so that the original can be destroyed while the copy is still in use.
    auto original = std::make_unique<EngineError>(EngineError::io(io));
    // Owners are counted step by step: the test and the original make two, the copy makes three,
    // and destroying the original brings it back to two.
    EXPECT_EQ(io.use_count(), 2);
    const EngineError copy = *original;
    EXPECT_EQ(io.use_count(), 3);
    EXPECT_EQ(copy.io_error(), io);
    original.reset();
    EXPECT_EQ(io.use_count(), 2);
    EXPECT_EQ(copy.to_string(), "No such file or directory (os error 2)");
}

TEST(EngineErrorTest, OnlyIoExposesACauseAndItIsTheWrappedErrorsOwn) {
    // An I/O error made from an error number has no cause of its own.
    EXPECT_EQ(EngineError::io(enoent()).source(), nullptr);
    // The wrapped HTTP error is not offered as a cause; it can be reached only through
    // http_error().
    EXPECT_EQ(EngineError::internet(refused()).source(), nullptr);
    EXPECT_EQ(EngineError::not_found("x").source(), nullptr);
}

TEST(EngineErrorTest, PayloadAccessors) {
    const EngineError connection = EngineError::internet_connection("lost");
    EXPECT_EQ(connection.text(), "lost");
    // Asking for an I/O error on a kind that does not hold one gives null.
    EXPECT_EQ(connection.io_error(), nullptr);
    EXPECT_EQ(EngineError::llm_timeout("ping").text(), "ping");
    // A kind without a text gives no value, which differs from an empty text.
    EXPECT_EQ(EngineError::no_more_samples().text(), std::nullopt);
    EXPECT_NE(EngineError::internet(refused()).http_error(), nullptr);

    const EngineError fatal = EngineError::llm_fatal_process(-2, "m", "f");
    // Payload values keep the order of the factory's arguments: code at 0, message at 1, full text
    // at 2. The size is asserted before they are indexed.
    ASSERT_EQ(fatal.payload_size(), 3U);
    EXPECT_EQ(fatal.payload(0).type(), ValueType::OptionalI32);
    // The value is itself optional, so the pointer leads to an optional that is then compared with
    // -2.
    EXPECT_EQ(*fatal.payload(0).as<std::optional<std::int32_t>>(), -2);
    EXPECT_EQ(*fatal.payload(2).as<std::string>(), "f");
}

TEST(EngineErrorTest, PoisonRecordsTheCallersLocationByDefault) {
    // The poison() call has to stay on the very next line; anything put between the two would make
    // the expected number wrong.
    const std::uint32_t line = __LINE__ + 1;
    const EngineError error = EngineError::poison("lock poisoned");
    // The location follows the text in the payload, and the pointer is null if the value has
    // another type.
    const Location* at = error.payload(1).as<Location>();
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->line, line);
    EXPECT_STREQ(at->file, __FILE__);
}

Result<int> find_speaker(bool known) {
    if (!known) {
        return fail(EngineError::speaker_not_found("Alice"));
    }
    return 1;
}

TEST(EngineErrorTest, AStackRootIsTestedByTypeAndKind) {
    const Result<int> failed = find_speaker(false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::SpeakerNotFound));
    // A kind with a related meaning does not match: the test is for equality of kinds, not for a
    // family of them.
    EXPECT_FALSE(root_is(failed.error(), EngineError::Kind::NotFound));
    EXPECT_TRUE(failed.error().display());
    EXPECT_EQ(failed.error().error().to_string(), "Speaker not found: Alice");

    // Only the root counts, not a cause.
    const ErrorStack wrapped = ErrorStack(failed.error()).add_error(IoError::from_errno(EIO));
    EXPECT_EQ(root_engine_error(wrapped), nullptr);
    EXPECT_FALSE(root_is(wrapped, EngineError::Kind::SpeakerNotFound));
}

// A failed channel send as the runtime reports it: the undelivered item travels inside.
struct SendFailure {
    // Makes the failure movable but not copyable, so map_err_stack() has to pass it on by moving
    // it.
    std::unique_ptr<int> undelivered;
    // The view refers to a string literal, so it stays valid after the failure itself is gone.
    std::string_view text() const { return "channel closed"; }
};

TEST(EngineErrorTest, AnUndeliverableRequestBecomesAnEngineErrorNamingTheService) {
    const struct {
        // A plain function pointer is enough, since the lambdas below capture nothing.
        EngineError (*map)(SendFailure&&);
        const char* message;
    } cases[] = {
        {[](SendFailure&&) { return EngineError::not_available("Pipeline"); },
         "Not available Pipeline"},
        {[](SendFailure&& failed) {
             return EngineError::not_available("Instance " + std::string(failed.text()));
         },
         "Not available Instance channel closed"},
        {[](SendFailure&& failed) {
             // The message of a send error is fixed, so the text built here does not show in it;
             // the JSON carries it under error.
             return EngineError::send("Send error " + std::string(failed.text()));
         },
         "Send error"},
    };
    for (const auto& c : cases) {
        const Result<void> result =
            map_err_stack(std::expected<void, SendFailure>(std::unexpected(SendFailure{})), c.map);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().error().to_string(), c.message);
        // A stack made from an engine error is marked for display, in contrast to one made from a
        // foreign error.
        EXPECT_TRUE(result.error().display());
        // The mapping itself records one caller entry in the new stack.
        EXPECT_EQ(result.error().callers().size(), 1U);
    }
}

}  // namespace
}  // namespace razuvod::engine
