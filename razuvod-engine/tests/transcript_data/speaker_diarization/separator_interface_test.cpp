// The separator contract: its error, the choice of separator by environment, and the
// operations both separators answer the same way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "log/testing/log_capture.hpp"
#include "synthetic_voices.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"
#include "transcript_data/speaker_diarization/separator/separator_choice.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator_error.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

using synthetic::axis;
using synthetic::Voice;

// Each row builds an error through its factory and pins both renderings. The internal error row
// carries quotes in its message: to_string passes them through unchanged, while debug_string wraps
// the message in quotes of its own and escapes the inner ones.
TEST(SpeakerSeparatorErrorTest, TextAndDebugFormOfEachVariant) {
    const struct {
        SpeakerSeparatorError error;
        std::string text;
        std::string debug;
    } cases[] = {
        {SpeakerSeparatorError::invalid_chunk_id(42), "Invalid chunk id: 42", "InvalidChunkId(42)"},
        {SpeakerSeparatorError::invalid_speaker_id(7), "Invalid speaker id: 7",
         "InvalidSpeakerId(7)"},
        {SpeakerSeparatorError::internal_error("no \"model\""),
         "Internal error occurred: no \"model\"", R"(InternalError("no \"model\""))"},
        {SpeakerSeparatorError::io_error(IoError::from_errno(ENOENT)),
         "I/O Error: No such file or directory (os error 2)",
         R"(IoError(Os { code: 2, message: "No such file or directory" }))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        // Comparing two booleans checks both directions: the I/O error must expose a source, and a
        // row of another kind fails if it exposes one.
        EXPECT_EQ(c.error.source() != nullptr,
                  c.error.kind() == SpeakerSeparatorError::Kind::IoError)
            << c.debug;
    }
}

// The environment belongs to the whole process, so the fixture saves the variable before each test
// and puts it back afterwards. Otherwise the last row of a table would decide the separator for
// tests that run later.
class SeparatorChoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // getenv returns a pointer into the environment, which a later setenv may invalidate, so
        // the text is copied into a string. A null pointer leaves saved_ empty, and TearDown then
        // unsets the variable.
        if (const char* value = std::getenv(SPK_CLUSTERING_ENV)) {
            saved_ = value;
        }
    }
    void TearDown() override { set_env(saved_); }

    // An absent value and an empty string are different states here: nullopt removes the variable,
    // which reads as "Default", while "" sets it to an empty text, which reads back as "".
    static void set_env(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(SPK_CLUSTERING_ENV, value->c_str(), 1);
        } else {
            ::unsetenv(SPK_CLUSTERING_ENV);
        }
    }

  private:
    std::optional<std::string> saved_;
};

// The match is on the exact bytes: lower case or a trailing space falls back to VB-HMM. Bytes that
// are not valid UTF-8 read as "Default", just like an unset variable.
TEST_F(SeparatorChoiceTest, OnlyExactlyHdbscanChoosesTheOnlineSeparator) {
    const struct {
        std::optional<std::string> env;
        std::string read;
        SeparatorKind kind;
    } cases[] = {
        {std::nullopt, "Default", SeparatorKind::VbHmm},
        {"vbhmm", "vbhmm", SeparatorKind::VbHmm},
        {"VB-HMM", "VB-HMM", SeparatorKind::VbHmm},
        {"hdbscan", "hdbscan", SeparatorKind::VbHmm},
        {"", "", SeparatorKind::VbHmm},
        {"HDBSCAN ", "HDBSCAN ", SeparatorKind::VbHmm},
        {"\xff\xfe", "Default", SeparatorKind::VbHmm},
        {"HDBSCAN", "HDBSCAN", SeparatorKind::Online},
    };
    for (const auto& c : cases) {
        set_env(c.env);
        const std::string read = read_spk_clustering_env();
        EXPECT_EQ(read, c.read) << c.env.value_or("(unset)");
        EXPECT_EQ(separator_kind_for(read), c.kind) << c.env.value_or("(unset)");
        // The factory takes no argument, so this covers the whole path from the variable set above
        // to the object. The cast gives null for another type, so it tells online from not online;
        // the concrete VB-HMM type is checked in the construction test.
        const auto separator = create_speaker_separator();
        EXPECT_EQ(dynamic_cast<const OnlineSpeakerSeparator*>(separator.get()) != nullptr,
                  c.kind == SeparatorKind::Online)
            << c.env.value_or("(unset)");
    }
}

class SeparatorConstructionTest : public log::testing::LogCaptureTest {};

TEST_F(SeparatorConstructionTest, EachChoiceBuildsItsSeparatorSilently) {
    // The temporary owner lives until the end of this full expression, so the cast pointer may be
    // compared here but must not be kept.
    EXPECT_NE(dynamic_cast<const OnlineSpeakerSeparator*>(
                  make_speaker_separator(SeparatorKind::Online).get()),
              nullptr);
    EXPECT_NE(
        dynamic_cast<const VbHmmSeparator*>(make_speaker_separator(SeparatorKind::VbHmm).get()),
        nullptr);
    // Checked after both constructions, so an event captured from either one fails the test.
    EXPECT_TRUE(events().empty());
}

// The contract both separators keep.
class SpeakerSeparatorTest : public ::testing::TestWithParam<SeparatorKind> {
  protected:
    // Every call builds a new separator of the kind under test, so speaker ids start over and no
    // chunks carry over.
    static std::unique_ptr<SpeakerSeparator> fresh() { return make_speaker_separator(GetParam()); }
};

// The suffixes become part of the test names, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(BothSeparators, SpeakerSeparatorTest,
                         ::testing::Values(SeparatorKind::VbHmm, SeparatorKind::Online),
                         [](const auto& info) {
                             return info.param == SeparatorKind::VbHmm ? "VbHmm" : "Online";
                         });

// The first id a fresh separator hands out is 1, whichever operation hands it out. (The online
// separator labels chunks 0 until its first mini-batch.)
TEST_P(SpeakerSeparatorTest, FirstSpeakerIdIsOne) {
    const Voice voice = axis(0);
    const std::pair<const char*, std::function<SpeakerId(SpeakerSeparator&)>> cases[] = {
        {"reserve_speaker_id", [](SpeakerSeparator& s) { return s.reserve_speaker_id(); }},
        {"pre_add_features", [&](SpeakerSeparator& s) { return *s.pre_add_features(5, voice); }},
        {"first chunk",
         [&](SpeakerSeparator& s) {
             s.add_features_with_chunk_id(5, voice, 1.0f).value();
             return *s.get_chunk_speaker(5);
         }},
    };
    for (const auto& [name, first_id] : cases) {
        // The names are compared as string_view because comparing const char pointers would
        // compare addresses, not text.
        if (GetParam() == SeparatorKind::Online && std::string_view(name) == "first chunk") {
            continue;
        }
        const auto separator = fresh();
        EXPECT_EQ(first_id(*separator), 1u) << name;
        // The next reserved id is 2 whichever operation took the first, so the operations must
        // share one sequence of ids. A separate counter for reservations would return 1 again.
        EXPECT_EQ(separator->reserve_speaker_id(), 2u) << name;
    }
}

TEST_P(SpeakerSeparatorTest, UnknownChunksAndTheUnknownSpeakerAnswerNothing) {
    const auto separator = fresh();
    // Seeding one speaker first makes the empty answers below come from a separator that holds
    // data, not from an empty one.
    ASSERT_EQ(*separator->pre_add_features(1, axis(0)), 1u);

    EXPECT_EQ(separator->get_chunk_speaker(2), std::nullopt);
    EXPECT_EQ(separator->representative_embedding(UNKNOWN_SPEAKER), std::nullopt);
    EXPECT_EQ(separator->representative_embedding(9), std::nullopt);
    const Voice voice = axis(0);
    // The single seeded chunk already has unit length, so its representative is expected to match
    // component by component, without a tolerance.
    EXPECT_EQ(separator->representative_embedding(1),
              std::vector<float>(voice.begin(), voice.end()));
}

TEST_P(SpeakerSeparatorTest, ChangingAChunkNeverAddedFailsWithItsIdAndChangesNothing) {
    const auto separator = fresh();
    ASSERT_TRUE(separator->pre_add_features(1, axis(0)).has_value());
    // The snapshot is taken after seeding and compared once both calls have failed, so a partial
    // change by either of them shows up in the text.
    const std::string before = separator->debug_string();
    const bool vbhmm = GetParam() == SeparatorKind::VbHmm;

    // The failed assertions in this lambda leave just the lambda, and the test goes on. The single
    // caller entry must name the source file that raised the error, which differs by separator and
    // operation.
    const auto expect_invalid_chunk = [&](const ErrorStack& error, std::string_view file) {
        const auto* root = downcast<SpeakerSeparatorError>(error.error());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->kind(), SpeakerSeparatorError::Kind::InvalidChunkId);
        EXPECT_EQ(error.to_string(), "Invalid chunk id: 42\n");
        ASSERT_EQ(error.callers().size(), 1u);
        EXPECT_THAT(error.callers()[0].file, ::testing::EndsWith(file));
    };
    // Speaker 1 exists, so the unknown chunk is the one reason for this call to fail.
    const auto overridden = separator->override_chunk_speaker(42, 1);
    ASSERT_FALSE(overridden.has_value());
    expect_invalid_chunk(overridden.error(), vbhmm ? "vbhmm_separator.cpp" : "chunk_override.cpp");
    const auto moved = separator->new_speaker_for_chunk_id(42);
    ASSERT_FALSE(moved.has_value());
    expect_invalid_chunk(moved.error(),
                         vbhmm ? "vbhmm_separator.cpp" : "online_speaker_separator.cpp");

    EXPECT_EQ(separator->debug_string(), before);
}

}  // namespace
}  // namespace razuvod::engine
