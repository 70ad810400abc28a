#pragma once

// Checks of a reader's errors from JSON text and from a tree: the same kind and message from
// both, and from text the line and column of the value the error concerns.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json_form.hpp"
#include "json/read_error.hpp"
#include "json/read_text.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"

namespace razuvod::rag::testing {

// A reader error expected of `text`: its kind and message, and where the value it concerns
// starts: the first occurrence of `at` in the text. Errors of the text itself (a key given twice)
// have no tree to read.
struct ErrorCase {
    std::string_view text;
    json::ReadErrorKind kind;
    std::string_view message;
    std::string_view at;
    bool text_only = false;
};

template <class T>
void expect_read_error(const ErrorCase& c) {
    SCOPED_TRACE(std::string(c.text));
    const json::ReadResult<T> from_text = json::read_text<T>(c.text);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error().kind, c.kind);
    EXPECT_EQ(from_text.error().message, c.message);
    const std::size_t offset = c.text.find(c.at);
    ASSERT_NE(offset, std::string_view::npos) << "the case names no place in its text";
    EXPECT_EQ(from_text.error().position, json::TextPosition::at(c.text, offset));
    if (c.text_only) {
        return;
    }
    const json::ReadResult<json::Tree> tree = json::parse(c.text);
    ASSERT_TRUE(tree.has_value());
    const json::ReadResult<T> from_tree = json::read<T>(*tree);
    ASSERT_FALSE(from_tree.has_value());
    EXPECT_EQ(from_tree.error().kind, c.kind);
    EXPECT_EQ(from_tree.error().message, c.message);
    EXPECT_FALSE(from_tree.error().position.has_value());
}

// The compact text of a value's writer.
template <class T>
std::string written_text(const T& value) {
    std::string text;
    json::Writer writer(text);
    write_json(writer, value);
    return text;
}

// The value `text` holds, read from the text and from its tree, which must agree.
template <class T>
T read_both(std::string_view text) {
    const json::ReadResult<T> from_text = json::read_text<T>(text);
    EXPECT_TRUE(from_text.has_value()) << text << ": " << from_text.error().to_string();
    const json::ReadResult<T> from_tree = json::read<T>(*json::parse(text));
    EXPECT_TRUE(from_tree.has_value()) << text << ": " << from_tree.error().to_string();
    if (!from_text || !from_tree) {
        return T{};
    }
    EXPECT_TRUE(*from_text == *from_tree) << text;
    return *from_text;
}

// `value` is written as `text`, whose tree holds the same members, and reads back as itself.
template <class T>
void expect_round_trip(const T& value, std::string_view text) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(written_text(value), text);
    EXPECT_TRUE(read_both<T>(text) == value);
    EXPECT_EQ(json::written_tree(value), *json::parse(text));
}

// `text` reads as `expected`, which is written back as `written`.
template <class T>
void expect_reads_as(std::string_view text, const T& expected, std::string_view written) {
    SCOPED_TRACE(std::string(text));
    const T read = read_both<T>(text);
    EXPECT_TRUE(read == expected) << json::debug_text(read);
    EXPECT_EQ(written_text(read), written);
}

}  // namespace razuvod::rag::testing
