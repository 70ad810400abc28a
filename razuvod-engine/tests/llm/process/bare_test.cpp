/*
 * Holds the binary encoding used between client and worker to fixed reference bytes, reads a mixed
 * sequence back, and feeds the reader malformed payloads that must each give a DecodeError. The
 * format carries no field names or type tags, so a reader has to ask for the same kinds in the
 * same order as the writer wrote them. The malformed cases pair a payload with one of the small
 * read functions, and a single parameterized test runs them.
 */
#include "llm/process/bare.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace razuvod::engine::llm::process::bare {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BareWriter, EncodesTheProtocolsReferenceBytes) {
    Writer varint;
    // A varint holds seven bits per byte, lowest first, with the top bit set while more follow:
    // 300 is 2 * 128 + 44, so 44 + 128 = AC, then 02.
    varint.uint(300);
    EXPECT_EQ(varint.bytes(), (Bytes{0xAC, 0x02}));

    Writer long_string;
    // 128 is the first length that needs two varint bytes.
    long_string.string(std::string(128, 'a'));
    EXPECT_EQ(Bytes(long_string.bytes().begin(), long_string.bytes().begin() + 2),
              (Bytes{0x80, 0x01}));

    Writer empty;
    empty.string("");
    EXPECT_EQ(empty.bytes(), Bytes{0x00});

    // GetPromptTokenLength("abc"): variant 4, then the string.
    Writer request;
    request.uint(4);
    request.string("abc");
    EXPECT_EQ(request.bytes(), (Bytes{0x04, 0x03, 0x61, 0x62, 0x63}));

    // Ok(Some(3)) of an optional 64-bit count.
    Writer count;
    count.uint(0);
    count.present(true);
    // Fixed width, eight bytes with the lowest first, unlike the varints from uint().
    count.u64(3);
    EXPECT_EQ(count.bytes(), (Bytes{0x00, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0}));

    // Err { message: "x", full: "y", fatal_code: Some(-3) }.
    Writer error;
    error.uint(1);
    error.string("x");
    error.string("y");
    error.present(true);
    // Two's complement with the lowest byte first: -3 is FFFFFFFD, written as FD FF FF FF.
    error.i32(-3);
    EXPECT_EQ(error.bytes(), (Bytes{0x01, 0x01, 0x78, 0x01, 0x79, 0x01, 0xFD, 0xFF, 0xFF, 0xFF}));

    // Ok(ToolCallDelta { index: 1, name: None, arguments: "{" }).
    Writer delta;
    delta.uint(0);
    delta.uint(3);
    delta.u64(1);
    // An absent value is the flag 0 alone; the next field follows at once.
    delta.present(false);
    delta.string("{");
    EXPECT_EQ(delta.bytes(), (Bytes{0x00, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x7B}));
}

TEST(BareReader, ReadsWhatTheWriterWrote) {
    Writer writer;
    // The largest value takes ten varint bytes, the longest form the reader accepts.
    writer.uint(UINT64_MAX);
    writer.u32(0xDEADBEEF);
    writer.i32(-2);
    writer.f32(1.5f);
    writer.boolean(true);
    writer.string("日本");
    writer.data(Bytes{1, 2, 3});
    writer.present(false);

    Reader reader(writer.bytes());
    EXPECT_EQ(reader.uint(), UINT64_MAX);
    EXPECT_EQ(reader.u32(), 0xDEADBEEFu);
    EXPECT_EQ(reader.i32(), -2);
    EXPECT_EQ(reader.f32(), 1.5f);
    EXPECT_EQ(reader.boolean(), true);
    EXPECT_EQ(reader.string(), "日本");
    EXPECT_EQ(reader.data(), (Bytes{1, 2, 3}));
    EXPECT_EQ(reader.present(), false);
    // Nothing left over shows that the reads together took exactly the bytes written.
    EXPECT_EQ(reader.remaining(), 0u);
}

// Each payload must fail to decode with the read named in the case.
struct MalformedCase {
    const char* name;
    Bytes payload;
    Result<void> (*read)(Reader&);
};

class BareMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BareMalformed, IsADecodeError) {
    const MalformedCase& c = GetParam();
    Reader reader(c.payload);
    auto result = c.read(reader);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().error().is<DecodeError>()) << result.error();
}

// These helpers drop the value they read, which gives the different reads one signature for the
// case table.
Result<void> read_uint(Reader& r) {
    RZ_TRY(r.uint());
    return {};
}
Result<void> read_string(Reader& r) {
    RZ_TRY(r.string());
    return {};
}
Result<void> read_list_of_u64(Reader& r) {
    // The 8 is the least number of bytes an element takes, so a count can be checked against what
    // is left. A count of 2^40 with 8 bytes left is refused, though one element would fit.
    RZ_TRY(r.count(8));
    return {};
}
Result<void> read_two_variants(Reader& r) {
    RZ_TRY(r.variant(2));
    return {};
}
Result<void> read_optional(Reader& r) {
    RZ_TRY(r.present());
    return {};
}

// Nine FF bytes already carry 63 bits, so a tenth may add only the value 1; the 02 would set bit
// 64. In the UTF-8 case, C3 opens a two-byte character that 28 cannot continue. The case names
// become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BareMalformed,
    ::testing::Values(
        MalformedCase{"empty_payload", {}, read_uint},
        MalformedCase{"varint_past_the_end", {0x80, 0x80}, read_uint},
        MalformedCase{"varint_of_eleven_bytes",
                      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
                      read_uint},
        MalformedCase{"varint_above_64_bits",
                      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
                      read_uint},
        MalformedCase{"string_not_utf8", {0x02, 0xC3, 0x28}, read_string},
        MalformedCase{"string_longer_than_payload", {0x05, 0x61}, read_string},
        // 2^40 elements announced in a few bytes: refused before anything is reserved.
        MalformedCase{
            "list_count_2_pow_40", {0x80, 0x80, 0x80, 0x80, 0x80, 0x20}, read_list_of_u64},
        MalformedCase{"list_count_beyond_bytes_left",
                      {0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0, 0, 0, 0, 0, 0, 0, 0},
                      read_list_of_u64},
        MalformedCase{"variant_index_2_pow_32", {0x80, 0x80, 0x80, 0x80, 0x10}, read_two_variants},
        MalformedCase{"variant_index_past_the_last", {0x02}, read_two_variants},
        MalformedCase{"optional_flag_2", {0x02}, read_optional}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razuvod::engine::llm::process::bare
