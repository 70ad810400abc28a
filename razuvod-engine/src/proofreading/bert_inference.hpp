#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error_stack/result.hpp"
#include "mecab/analyser.hpp"
#include "ort/session.hpp"
#include "proofreading/crf_decoder.hpp"
#include "proofreading/mask_rules.hpp"
#include "proofreading/sequence_scorer.hpp"

namespace razuvod::engine::proofreading {

// The model's file names among the program's embedded models.
inline constexpr std::string_view PUNCTUATION_MODEL_FILE_NAME = "ja_punctuation.onnx";
inline constexpr std::string_view PUNCTUATION_VOCABULARY_FILE_NAME = "ja_punctuation_vocab.json";
// The name the proofreading service gives the model in its log lines.
inline constexpr std::string_view PUNCTUATION_MODEL_NAME = "ja-proofreading";
// The softmax temperature the proofreading service runs the model with.
inline constexpr float PUNCTUATION_TEMPERATURE = 0.7F;

// The session options of the model: its threads sleep between runs. Its runs come one text at a
// time, seconds apart, and a pool spinning on every core between them takes the processor from
// the recognisers and from the passes' own work between runs.
inline constexpr ort::SessionOptions PUNCTUATION_SESSION_OPTIONS{.intra_op_spinning = false};

// Positions of the model's input window.
inline constexpr std::size_t PUNCTUATION_WINDOW = 512;

// The model input of one text: ids and attention mask of the window, and one flag per gap
// between adjacent morphemes, true where the rules allow a mark.
struct PunctuationInput {
    std::array<std::int64_t, PUNCTUATION_WINDOW> ids{};
    std::array<std::int64_t, PUNCTUATION_WINDOW> mask{};
    std::vector<bool> gaps;
};

// Inserts Japanese commas and full stops into a text with a masked-language model: every gap
// the rules allow becomes a "[MASK]" in the model input, and the model's probabilities of the
// vocabulary entries "▁、" and "▁。" at that mask score the gap. Built once, then only read;
// passes may run on several threads at once.
class BertInference {
  public:
    // From the model bytes and the JSON vocabulary (an object of token text to id). `name`
    // names the model in log lines. Fails when the model cannot be loaded, when its output is
    // not [batch, sequence, vocabulary], when the vocabulary is not such an object, lacks
    // "[MASK]", "▁、" or "▁。", or gives one of them an id the output has no column for.
    static Result<BertInference> create(std::string name, std::span<const std::byte> model,
                                        std::string_view vocabulary,
                                        std::shared_ptr<const mecab::Analyser> analyser,
                                        MaskInsertionRules rules, float temperature,
                                        Location where = std::source_location::current());

    // From the embedded files PUNCTUATION_MODEL_FILE_NAME and PUNCTUATION_VOCABULARY_FILE_NAME
    // with the process's UniDic analyser; a missing file fails with an error naming it.
    static Result<BertInference> load_embedded(std::string name, MaskInsertionRules rules,
                                               float temperature,
                                               Location where = std::source_location::current());

    // One pass over `text`. With a scorer, the pass adds marks until the text holds
    // floor(gaps x min_ratio) of them, choosing among the gaps whose comma or full-stop
    // probability reaches `probability_threshold`; without one, the CRF decoding of the gap
    // scores places them. The result is the text with marks after some of its morphemes; a text
    // of no morpheme comes back unchanged.
    Result<std::string> insert_punctuation(std::string_view text, const SequenceScorer* scorer,
                                           float min_ratio, float probability_threshold,
                                           Location where = std::source_location::current()) const;

    // The model input of `text`: "[CLS]", the vocabulary ids of its words with a "[MASK]" in
    // every allowed gap, cut at position 510, then "[SEP]". Words not in the vocabulary are
    // left out. All zero for a text of no morpheme.
    Result<PunctuationInput> encode(std::string_view text,
                                    Location where = std::source_location::current()) const;

    const std::string& name() const noexcept { return name_; }
    const MaskInsertionRules& rules() const noexcept { return rules_; }
    const mecab::Analyser& analyser() const noexcept { return *analyser_; }

  private:
    // The model-input ids of the words of each distinct piece between two masks. The passes over
    // one text share it: the pieces of a text and of its punctuated form are mostly the same,
    // and each piece costs a segmentation.
    using PieceIds = std::unordered_map<std::string, std::vector<std::int64_t>>;

    friend Result<std::string> run_punctuation_modifier(const BertInference& model,
                                                        std::string_view text, Location where);

    BertInference() = default;

    // The morphemes of `text`, each with the first feature column only (the rules read no other).
    Result<std::vector<Token>> segment(std::string_view text, Location where) const;
    Result<std::string> pass(std::string_view text, const SequenceScorer* scorer, float min_ratio,
                             float probability_threshold, PieceIds& pieces, Location where) const;
    Result<PunctuationInput> encode_tokens(std::span<const Token> tokens, PieceIds& pieces,
                                           Location where) const;
    // The ids of the words of one piece, segmented on its first use.
    Result<std::span<const std::int64_t>> piece_ids(std::string_view piece, PieceIds& pieces,
                                                    Location where) const;
    // The score of each allowed gap of `input` from the model's logits.
    Result<std::vector<Emission>> emissions(const PunctuationInput& input,
                                            float probability_threshold, Location where) const;

    std::string name_;
    std::shared_ptr<const mecab::Analyser> analyser_;
    std::unique_ptr<ort::Session> session_;
    MaskInsertionRules rules_;
    std::unordered_map<std::string, std::uint64_t> vocabulary_;
    std::int64_t cls_id_ = 2;
    std::int64_t sep_id_ = 3;
    std::int64_t mask_id_ = 4;
    std::int64_t comma_id_ = 6;
    std::int64_t stop_id_ = 8;
    CrfDecoder decoder_;
    float temperature_ = PUNCTUATION_TEMPERATURE;
};

// `text`, segmented into `tokens`, with "、" for label 1 and "。" for label 2 after the
// morpheme before each gap the rules allow; the labels are taken in order, one per allowed gap.
// The text between morphemes and around them (white space) is kept.
std::string labels_to_text(const MaskInsertionRules& rules, std::string_view text,
                           std::span<const Token> tokens, std::vector<Label> labels);

// Three passes over `text` with the DummyScorer, each on the result of the one before: minimum
// density 0.01 at probability 0.002, then 0.05 and 0.07 at 0.001.
Result<std::string> run_punctuation_modifier(const BertInference& model, std::string_view text,
                                             Location where = std::source_location::current());

}  // namespace razuvod::engine::proofreading
