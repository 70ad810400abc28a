/*
 * Checks the two written forms of PyannoteAudioError, the message and the debug form, and whether
 * an error exposes an underlying cause. A table pairs one error from each builder with its
 * expected strings, and a single loop compares them.
 */
#include "pyannote/pyannote_error.hpp"

#include <gtest/gtest.h>

namespace razuvod::engine::pyannote {
namespace {

// The writer fills a caller's string, so starting from an empty one leaves just this error's text
// to compare.
std::string text_of(const ErrorObject& error) {
    std::string out;
    error.write_text(out);
    return out;
}

std::string debug_of(const ErrorObject& error) {
    std::string out;
    error.write_debug(out);
    return out;
}

TEST(PyannoteAudioError, TextAndDebugForms) {
    struct Case {
        PyannoteAudioError error;
        std::string text;
        std::string debug;
        // True for the three errors built around another error object; those built from a plain
        // message or number have no source to return.
        bool has_source;
    };
    const Case cases[] = {
        {PyannoteAudioError::ort_error(ort::OrtError(ORT_FAIL, "bad graph")),
         "Inference error: bad graph",
         "OrtError(OrtError { code: ORT_FAIL, message: \"bad graph\" })", true},
        {PyannoteAudioError::shape_error(ShapeError::Kind::IncompatibleShape),
         "Shape error: incompatible shapes", "ShapeError(ShapeError/IncompatibleShape)", true},
        {PyannoteAudioError::ort("Failed to set optimization level: x"),
         "Failed to set optimization level: x", "Ort(\"Failed to set optimization level: x\")",
         false},
        {PyannoteAudioError::invalid_dimension_error("3"), "Invalid dimention error: 3",
         "InvalidDimensionError(\"3\")", false},
        {PyannoteAudioError::unsupported_chunnels(4), "Unsupported chunnels: 4",
         "UnsupportedChunnels(4)", false},
        {PyannoteAudioError::wespeaker(wespeaker::Error::invalid_model("no input")),
         "Speaker embedding error: Invalid speaker embedding model: no input",
         "Wespeaker(InvalidModel(\"no input\"))", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(c.error), c.text);
        EXPECT_EQ(debug_of(c.error), c.debug);
        // Only the presence of a source is compared, not its content.
        EXPECT_EQ(c.error.source() != nullptr, c.has_source) << c.text;
    }
}

}  // namespace
}  // namespace razuvod::engine::pyannote
