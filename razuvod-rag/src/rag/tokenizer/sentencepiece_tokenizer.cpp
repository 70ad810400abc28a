/*
 * Loads a SentencePiece model and turns text into piece ids with it. Loading runs from file to
 * bytes, through decoding and the trainer checks, to a UnigramModel; from_file joins from_bytes
 * after reading, so both apply the same checks. Encoding normalises the text, marks its spaces
 * with the meta symbol, segments it and cuts the ids to the wanted length. The position of a piece
 * in the model file is its id throughout.
 */
#include "rag/tokenizer/sentencepiece_tokenizer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/tokenizer/sentencepiece_model.hpp"
#include "rag/tokenizer/tokenizer_error.hpp"

namespace razuvod::rag {
namespace {

// The one model_type value that check_trainer accepts when the field is present.
constexpr std::int32_t UNIGRAM = 1;
// SentencePiece's meta symbol U+2581, which stands for a space.
constexpr std::string_view META_SYMBOL = "\u2581";

ErrorStack model_too_large(std::size_t size, Location where) {
    return ErrorStack::create(
        RagError::embedder(fmt::format(
            "SentencePiece model is larger than the 64 MiB limit ({} bytes or more)", size)),
        where);
}

// Refuses a file whose size passes the limit before reading it, and reads at most the limit and
// one byte more, so a file that grows while read is refused too.
Result<std::vector<std::byte>> read_model_file(const std::filesystem::path& path, Location where) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    struct stat status {};
    // Only a regular file's st_size is a usable length. For a pipe or a failed fstat the decision
    // is left to the read loop, which counts the bytes itself.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) > MAX_SENTENCEPIECE_MODEL_BYTES) {
        ::close(fd);
        return std::unexpected(model_too_large(static_cast<std::size_t>(status.st_size), where));
    }
    std::vector<std::byte> contents;
    std::byte buffer[1 << 16];
    // The comparison includes the limit, so a file of exactly 64 MiB gets one more read, which
    // reports its end. Contents can pass the limit by at most one 64 KiB buffer before the loop
    // stops.
    while (contents.size() <= MAX_SENTENCEPIECE_MODEL_BYTES) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal arriving before any data was read is no failure; the read is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Taken before close, which may overwrite errno.
            const IoError error = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(to_error_stack(error, where));
        }
        if (n == 0) {
            ::close(fd);
            return contents;
        }
        contents.insert(contents.end(), buffer, buffer + n);
    }
    ::close(fd);
    return std::unexpected(model_too_large(contents.size(), where));
}

// An empty name tells check_trainer to report the bare number instead.
std::string_view model_type_name(std::int32_t type) {
    switch (type) {
        case 2:
            return "Bpe";
        case 3:
            return "Word";
        case 4:
            return "Char";
        default:
            return {};
    }
}

Result<void> check_trainer(const std::optional<TrainerSpec>& trainer, Location where) {
    if (!trainer) {
        return fail(RagError::embedder("SentencePiece model has no trainer settings"), where);
    }
    // A missing model_type passes as Unigram, and a missing unk_id below counts as 0.
    if (trainer->model_type && *trainer->model_type != UNIGRAM) {
        const std::string_view name = model_type_name(*trainer->model_type);
        return fail(
            RagError::embedder(
                name.empty()
                    ? fmt::format("Unknown SentencePiece model type: {}", *trainer->model_type)
                    : fmt::format("Unsupported SentencePiece model type: {}", name)),
            where);
    }
    // from_bytes converts this id to an unsigned size, where a negative value would turn into a
    // huge one. The dereference in the message is valid because only a present value can be below
    // 0.
    if (trainer->unk_id.value_or(0) < 0) {
        return fail(
            RagError::embedder(fmt::format(
                "SentencePiece unknown token ID must be non-negative: {}", *trainer->unk_id)),
            where);
    }
    return {};
}

// The normalised text with its spaces as meta symbols and one meta symbol in front.
std::string pre_tokenize(std::string_view normalized) {
    // "a b" becomes "▁a▁b", while " a" becomes "▁a" because its own space already supplies the
    // leading symbol. Empty text stays empty and so yields no ids.
    std::string out;
    if (normalized.empty()) {
        return out;
    }
    // Each space grows from one byte to three, so the extra half suffices while at most a quarter
    // of the bytes are spaces.
    out.reserve(normalized.size() + normalized.size() / 2 + META_SYMBOL.size());
    if (normalized.front() != ' ' && !normalized.starts_with(META_SYMBOL)) {
        out += META_SYMBOL;
    }
    // Going byte by byte is sound in UTF-8, as 0x20 never occurs inside a multi-byte character.
    for (const char c : normalized) {
        if (c == ' ') {
            out += META_SYMBOL;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Result<SentencePieceTokenizer> SentencePieceTokenizer::from_bytes(std::span<const std::byte> bytes,
                                                                  Location where) {
    // Repeats the limit for callers who pass bytes directly, before any decoding work is spent on
    // them.
    if (bytes.size() > MAX_SENTENCEPIECE_MODEL_BYTES) {
        return std::unexpected(model_too_large(bytes.size(), where));
    }
    const SentencePieceModel model = RZ_TRY_AT(where, decode_sentencepiece_model(bytes, where));
    RZ_TRY_AT(where, check_trainer(model.trainer, where));
    const auto unk_id = static_cast<std::size_t>(model.trainer->unk_id.value_or(0));

    std::vector<VocabularyEntry> vocabulary;
    vocabulary.reserve(model.pieces.size());
    for (const ModelPiece& piece : model.pieces) {
        // A piece without text still takes its place as an empty entry; leaving it out would shift
        // the ids of all pieces after it.
        vocabulary.push_back({piece.piece.value_or(""), piece.score.value_or(0.0F)});
    }
    std::expected<UnigramModel, UnigramError> unigram = UnigramModel::create(vocabulary, unk_id);
    if (!unigram) {
        return std::unexpected(
            to_error_stack(TokenizerError(box_error(std::move(unigram).error())), where));
    }
    return SentencePieceTokenizer(*std::move(unigram), model.pieces.size());
}

Result<SentencePieceTokenizer> SentencePieceTokenizer::from_file(const std::filesystem::path& path,
                                                                 Location where) {
    const std::vector<std::byte> bytes = RZ_TRY_AT(where, read_model_file(path, where));
    return from_bytes(bytes, where);
}

Result<std::vector<std::int64_t>> SentencePieceTokenizer::encode_ids(std::string_view text,
                                                                     std::size_t max_len,
                                                                     Location where) const {
    std::vector<std::uint32_t> pieces;
    // The whole text is segmented even for a small max_len, because later characters can change
    // which pieces win earlier. The result is thus a prefix of the full encoding.
    model_.encode(pre_tokenize(normalizer_.normalize(text)), pieces);
    std::vector<std::int64_t> ids;
    ids.reserve(std::min(pieces.size(), max_len));
    for (const std::uint32_t id : pieces) {
        // Ids beyond max_len are checked too, so whether a text fails does not depend on the
        // length asked for.
        if (id >= piece_count_) {
            return fail(RagError::embedder(
                            fmt::format("Tokenizer produced an out-of-vocabulary ID: {}", id)),
                        where);
        }
        if (ids.size() < max_len) {
            ids.push_back(id);
        }
    }
    return ids;
}

}  // namespace razuvod::rag
