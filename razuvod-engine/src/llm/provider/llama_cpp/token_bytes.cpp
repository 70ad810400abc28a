/*
 * Turns one generated token into its output bytes. Newline and tokens without text are settled
 * from the vocabulary's data first; the rest are rendered by llama.cpp, with a second attempt when
 * the first buffer is too small.
 */
#include "llm/provider/llama_cpp/token_bytes.hpp"

#include <iterator>

#include <fmt/format.h>

namespace razuvod::engine::llm {

namespace {

// llama.cpp answered with token attributes it does not define, or could not render a piece.
class TokenPieceError final : public ErrorObject {
  public:
    TokenPieceError(llama_token token, int code) : token_(token), code_(code) {}

    void write_text(std::string& out) const override {
        fmt::format_to(std::back_inserter(out), "llama.cpp could not render token {} (code {})",
                       token_, code_);
    }
    void write_debug(std::string& out) const override {
        fmt::format_to(std::back_inserter(out), "TokenPieceError {{ token: {}, code: {} }}", token_,
                       code_);
    }

  private:
    llama_token token_;
    // Either the attribute value that was not understood or the negative length of the failed
    // second attempt.
    int code_;
};

// Bits 0 to 9 are the defined attributes, so a value of 1024 or more carries at least one unknown
// bit.
constexpr int FIRST_UNDEFINED_ATTRIBUTE = 1 << 10;
constexpr int NO_TEXT_ATTRIBUTES = LLAMA_TOKEN_ATTR_UNKNOWN | LLAMA_TOKEN_ATTR_UNUSED;
constexpr std::size_t FIRST_BUFFER = 256;

}  // namespace

Result<std::string> token_to_bytes_resizing(const llama_model* model, llama_token token) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    if (token == llama_vocab_nl(vocab)) {
        return std::string("\n");
    }
    const auto attributes = static_cast<int>(llama_vocab_get_attr(vocab, token));
    if (attributes >= FIRST_UNDEFINED_ATTRIBUTE || attributes < 0) {
        return fail(TokenPieceError(token, attributes));
    }
    const bool control = (attributes & LLAMA_TOKEN_ATTR_CONTROL) != 0;
    // Being the begin or end token is not enough to be dropped: without the control attribute it
    // is rendered like other tokens.
    const bool sequence_mark = token == llama_vocab_bos(vocab) || token == llama_vocab_eos(vocab);
    if ((sequence_mark && control) || attributes == LLAMA_TOKEN_ATTR_UNDEFINED ||
        (attributes & NO_TEXT_ATTRIBUTES) != 0) {
        return std::string();
    }
    // Byte tokens are rendered too: llama.cpp turns them into the byte they stand for, and
    // dropping them would lose characters that the vocabulary spells byte by byte.
    std::string bytes(FIRST_BUFFER, '\0');
    // The final argument asks for special tokens as text. A negative length is the size needed, so
    // -300 leads to a 300-byte buffer and one more call.
    int length = llama_token_to_piece(vocab, token, bytes.data(),
                                      static_cast<std::int32_t>(bytes.size()), 0, true);
    if (length < 0) {
        bytes.resize(static_cast<std::size_t>(-length));
        length = llama_token_to_piece(vocab, token, bytes.data(),
                                      static_cast<std::int32_t>(bytes.size()), 0, true);
        if (length < 0) {
            return fail(TokenPieceError(token, length));
        }
    }
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

}  // namespace razuvod::engine::llm
