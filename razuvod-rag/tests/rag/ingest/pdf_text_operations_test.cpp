// The reading of content streams into text operations, one token at a time.
#include "rag/ingest/pdf_text_operations.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/ok.hpp"

namespace razuvod::rag {
namespace {

using Kind = PdfTextOperation::Kind;

// Each operation as one line: its kind's operator, its operand in quotes, its numbers up to the
// last that is not zero.
std::string shown(const PdfTextOperation& operation) {
    // Indexed by the kind's integer value, so the order here must follow the order in which Kind
    // declares its values; a kind added in the middle of the enum shifts every name after it.
    static constexpr const char* NAMES[] = {"BT", "Tf", "T*", "Td",     "Tm", "TL",
                                            "Tc", "Tw", "Tz", "show", "adjust", "Do"};
    std::string line = NAMES[static_cast<int>(operation.kind)];
    if (!operation.operand.empty()) {
        line += " \"" + std::string(operation.operand) + "\"";
    }
    // Trailing zeros are cut but leading ones stay, so an operation with the numbers 0 and 5
    // prints as "Td 0 5". One whose numbers are all zero prints as its bare name, and a missing
    // operand then reads the same as an explicit zero.
    std::size_t count = operation.numbers.size();
    while (count > 0 && operation.numbers[count - 1] == 0) {
        --count;
    }
    for (std::size_t i = 0; i < count; ++i) {
        line += fmt::format(" {}", operation.numbers[i]);
    }
    return line;
}

// Formats each operation inside the callback, so the returned lines own their text and nothing of
// an operation is kept after its call. When reading stops with an error, the lines gathered so far
// are dropped and only the error comes back.
Result<std::vector<std::string>> read_operations(std::string_view content,
                                                 DocumentLimits limits = {}) {
    // A fresh budget for each call, so what one case consumes never counts against the next.
    DocumentBudget budget(limits);
    std::vector<std::string> lines;
    RZ_TRY(for_each_text_operation(content, budget, [&](const PdfTextOperation& operation) {
        lines.push_back(shown(operation));
        return Result<void>{};
    }));
    return lines;
}

struct ContentCase {
    const char* name;
    // A std::string rather than a C string, because the inline image case holds a NUL byte and
    // must pass its length, 31, to keep what follows it.
    std::string content;
    std::vector<std::string> operations;
};

TEST(ForEachTextOperation, ReadsTheTextOperatorsAndTheirOperands) {
    // Some results need working out. In <417> the odd last digit is padded with a zero, giving the
    // bytes 41 70, "Ap". The two 5s between (b) and (c) arrive as one adjust of 10. TD with 1 2
    // first sets the leading to -2, then moves. The double quote operator sets word spacing 3,
    // character spacing 4, goes to the next line and shows. A lone 5 before Td fills the last
    // place, hence "Td 0 5", while Tf without a name yields nothing.
    const ContentCase cases[] = {
        {"literal escapes",
         "BT /F1 12 Tf (a\\(b\\)\\101\\n\\\nc) Tj ET",
         {"BT", "Tf \"/F1\" 12", "show \"a(b)A\nc\""}},
        {"hexadecimal strings", "<48 65 6C6C6F> Tj <417> Tj", {"show \"Hello\"", "show \"Ap\""}},
        {"name escapes", "/F#31 9 Tf", {"Tf \"/F1\" 9"}},
        {"TJ strings with the sum of the numbers before each",
         "[(a) -120 (b) 5 5 (c) 7] TJ",
         {"show \"a\"", "adjust -120", "show \"b\"", "adjust 10", "show \"c\"", "adjust 7"}},
        {"an array without strings is no text", "[3 2] 0 d (x) Tj", {"show \"x\""}},
        {"the quote operators and TD",
         "1 2 TD (x) ' 3 4 (y) \"",
         {"TL -2", "Td 1 2", "T*", "show \"x\"", "Tw 3", "Tc 4", "T*", "show \"y\""}},
        {"positioning",
         "1 0 0 1 72 720 Tm 14 TL 0.5 Tc 2 Tw 90 Tz T*",
         {"Tm 1 0 0 1 72 720", "TL 14", "Tc 0.5", "Tw 2", "Tz 90", "T*"}},
        {"missing operands are zero", "5 Td (a) Tf", {"Td 0 5"}},
        {"operands do not outlive their operator", "(a) BT Tj", {"BT"}},
        {"inline image data",
         std::string("BI /W 1 ID \0(no) Tj EI (yes) Tj", 31),
         {"show \"yes\""}},
        {"comments", "% (no) Tj\n(yes) Tj", {"show \"yes\""}},
        {"dictionaries", "/P <</MCID 0 /Alt (no)>> BDC (yes) Tj", {"show \"yes\""}},
        {"stray delimiters", ") > } { (yes) Tj ]", {"show \"yes\""}},
        {"XObjects drawn by name", "/Fm1 Do (x) Do /Im#30 Do", {"Do \"/Fm1\"", "Do \"/Im0\""}},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test_support::ok(read_operations(c.content)), c.operations);
    }
}

TEST(ForEachTextOperation, CountsEveryObjectAndBoundsTheNesting) {
    // Each limit lies just below what its content needs. Two strings and TJ make three objects, so
    // failing at a limit of 3 shows that the array adds to the count as well.
    const struct {
        const char* name;
        std::string content;
        DocumentLimits limits;
        const char* error;
    } cases[] = {
        {"operands",
         "1 2 3 4 5 6",
         {.content_objects = 5},
         "the document passes its limit of 5 operands and operators of content"},
        {"array elements and operators",
         "[(a) (b)] TJ",
         {.content_objects = 3},
         "the document passes its limit of 3 operands and operators of content"},
        {"nesting",
         "[[[1]]]",
         {.nesting_depth = 2},
         "the document passes its limit of 2 levels of nesting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::vector<std::string>> result = read_operations(c.content, c.limits);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(is_document_limit_error(result.error()));
        // Only the beginning is compared, since the error's text may go on after the message.
        EXPECT_EQ(result.error().to_string().substr(0, std::string_view(c.error).size()), c.error);
    }
    // The limit itself is still allowed: five operands pass where the six above fail.
    EXPECT_TRUE(read_operations("1 2 3 4 5", {.content_objects = 5}).has_value());
}

TEST(DocumentLimits, ScaleTheContentObjectsToTheFile) {
    const DocumentLimits limits;
    // The allowance has a floor and a ceiling. At 1 MiB it is 32 objects a byte, 1,048,576 * 32 =
    // 33,554,432; at that rate 62,000 bytes would give 1,984,000, so the floor of 4,000,000
    // applies, and 2^40 bytes stop at the ceiling of 100,000,000.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 4'000'000},
        {62'000, 4'000'000},
        {1024 * 1024, 33'554'432},
        {std::uint64_t{1} << 40, 100'000'000},
    };
    for (const auto& [file_bytes, objects] : cases) {
        SCOPED_TRACE(file_bytes);
        EXPECT_EQ(limits.scaled_to_file(file_bytes).content_objects, objects);
    }
}

}  // namespace
}  // namespace razuvod::rag
