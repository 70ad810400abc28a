/*
 * Reads the few needed fields of a SentencePiece model straight from the Protocol Buffers wire
 * format. read_model walks the outer message and hands the bytes of each nested one to read_piece
 * or read_trainer; all three run on read_fields, which owns the loop and skips what its callback
 * declines. Inside, errors are plain strings that gain a place at each level on the way out, and
 * decode_sentencepiece_model turns the finished string into an error stack. The first error ends
 * decoding, and no partial model is returned.
 */
#include "rag/tokenizer/sentencepiece_model.hpp"

#include <bit>
#include <string_view>

#include <fmt/format.h>

#include "error_stack/intake.hpp"
#include "rag/tokenizer/wire_reader.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

// A failure inside `place` ("SentencePiece.piece"), prefixed to the inner text.
template <class T>
WireResult<T> within(std::string_view place, WireResult<T>&& result) {
    // Nested calls build a path from the outside in: a bad piece text ends up as
    // "SentencePieceModel.pieces: SentencePiece.piece: invalid UTF-8".
    if (!result) {
        return std::unexpected(fmt::format("{}: {}", place, result.error()));
    }
    return std::move(result);
}

// A field without a known name is shown by its number, as in "TrainerSpec.7".
std::string field_place(std::string_view message, std::uint32_t number, std::string_view name) {
    return name.empty() ? fmt::format("{}.{}", message, number)
                        : fmt::format("{}.{}", message, name);
}

// An int32 field's varint: the low 32 bits in two's complement, as Protocol Buffers reads them.
WireResult<std::int32_t> int32_field(WireReader& reader, const FieldTag& field) {
    if (auto checked = expect_wire_type(field, WireType::Varint); !checked) {
        return std::unexpected(checked.error());
    }
    const WireResult<std::uint64_t> value = reader.varint();
    if (!value) {
        return std::unexpected(value.error());
    }
    // A negative int32 is written sign-extended to 64 bits, so -1 arrives as 0xFFFFFFFFFFFFFFFF;
    // keeping the low 32 bits gives 0xFFFFFFFF, which is -1 again.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

// The span owns nothing, so a caller copies whatever must outlive the input, as read_piece does
// with its text.
WireResult<std::span<const std::byte>> bytes_field(WireReader& reader, const FieldTag& field) {
    if (auto checked = expect_wire_type(field, WireType::LengthDelimited); !checked) {
        return std::unexpected(checked.error());
    }
    return reader.length_delimited();
}

// Reads every field of one message, handing each to read_field(reader, tag), which answers
// whether it read the field (false: skipped by its wire type).
template <class ReadField>
WireResult<void> read_fields(std::span<const std::byte> bytes, std::string_view message,
                             ReadField&& read_field) {
    WireReader reader(bytes);
    while (!reader.at_end()) {
        const WireResult<FieldTag> field = within(message, reader.tag());
        if (!field) {
            return std::unexpected(field.error());
        }
        // A callback that answers false must not have read from the reader, because skip expects
        // to stand right behind the tag. One that answers true must have consumed the whole value,
        // or the next tag would be read from the middle of it.
        const WireResult<bool> read = read_field(reader, *field);
        if (!read) {
            return std::unexpected(read.error());
        }
        if (!*read) {
            if (auto skipped = within(field_place(message, field->number, ""), reader.skip(*field));
                !skipped) {
                return skipped;
            }
        }
    }
    return {};
}

// A field missing from the message stays empty in the result, and one that occurs twice keeps its
// last value.
WireResult<ModelPiece> read_piece(std::span<const std::byte> bytes) {
    ModelPiece piece;
    auto read = read_fields(
        bytes, "SentencePiece", [&](WireReader& reader, const FieldTag& field) -> WireResult<bool> {
            if (field.number == 1) {
                const auto value = within("SentencePiece.piece", bytes_field(reader, field));
                if (!value) {
                    return std::unexpected(value.error());
                }
                const std::string_view text(reinterpret_cast<const char*>(value->data()),
                                            value->size());
                // Invalid text is refused rather than repaired, which upholds the promise
                // ModelPiece makes about its piece field.
                if (!utf8::is_valid(text)) {
                    return std::unexpected(std::string("SentencePiece.piece: invalid UTF-8"));
                }
                piece.piece = std::string(text);
                return true;
            }
            if (field.number == 2) {
                // The wire type is checked before the value is read, since a value of another type
                // would be taken for four bytes of float.
                if (auto checked =
                        within("SentencePiece.score", expect_wire_type(field, WireType::Fixed32));
                    !checked) {
                    return std::unexpected(checked.error());
                }
                const auto value = within("SentencePiece.score", reader.fixed32());
                if (!value) {
                    return std::unexpected(value.error());
                }
                // Reinterprets the bits without converting the number: 0xC0000000 becomes -2.0.
                piece.score = std::bit_cast<float>(*value);
                return true;
            }
            return false;
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return piece;
}

// Writes into the caller's object instead of returning a new one, so that a later occurrence
// overwrites only the fields it carries. A first trainer message with model_type 1 and a second
// with unk_id 2 leave both set.
WireResult<void> read_trainer(std::span<const std::byte> bytes, TrainerSpec& trainer) {
    return read_fields(
        bytes, "TrainerSpec", [&](WireReader& reader, const FieldTag& field) -> WireResult<bool> {
            // Both wanted fields are int32, so choosing the destination first lets them share one
            // decoding path; null means the field is not wanted.
            std::optional<std::int32_t>* target = field.number == 3    ? &trainer.model_type
                                                  : field.number == 40 ? &trainer.unk_id
                                                                       : nullptr;
            if (target == nullptr) {
                return false;
            }
            const auto value =
                within(field.number == 3 ? "TrainerSpec.model_type" : "TrainerSpec.unk_id",
                       int32_field(reader, field));
            if (!value) {
                return std::unexpected(value.error());
            }
            *target = *value;
            return true;
        });
}

WireResult<SentencePieceModel> read_model(std::span<const std::byte> bytes) {
    SentencePieceModel model;
    auto read = read_fields(
        bytes, "SentencePieceModel",
        [&](WireReader& reader, const FieldTag& field) -> WireResult<bool> {
            if (field.number != 1 && field.number != 2) {
                return false;
            }
            const std::string_view place =
                field.number == 1 ? "SentencePieceModel.pieces" : "SentencePieceModel.trainer";
            const auto value = within(place, bytes_field(reader, field));
            if (!value) {
                return std::unexpected(value.error());
            }
            if (field.number == 1) {
                auto piece = within(place, read_piece(*value));
                if (!piece) {
                    return std::unexpected(piece.error());
                }
                // File order is kept because a piece's position in this list becomes its id in the
                // tokenizer.
                model.pieces.push_back(*std::move(piece));
                return true;
            }
            // Created on the first occurrence only, so a repeated one merges. An empty trainer
            // message still counts as present, which matters to check_trainer.
            if (!model.trainer) {
                model.trainer.emplace();
            }
            if (auto trainer = within(place, read_trainer(*value, *model.trainer)); !trainer) {
                return std::unexpected(trainer.error());
            }
            return true;
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return model;
}

}  // namespace

Result<SentencePieceModel> decode_sentencepiece_model(std::span<const std::byte> bytes,
                                                      Location where) {
    WireResult<SentencePieceModel> model = read_model(bytes);
    if (!model) {
        return std::unexpected(to_error_stack(
            ProtobufError(fmt::format("failed to decode Protobuf message: {}", model.error())),
            where));
    }
    return *std::move(model);
}

}  // namespace razuvod::rag
