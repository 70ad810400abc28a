/*
 * Inserts "、" and "。" into Japanese text with a masked language model. The text is split into
 * morphemes, a mask goes into each gap the rules allow, the model scores the masks, and the chosen
 * labels are written back into the original text. Encoding, scoring and writing identify a gap by
 * its rank among the allowed ones, so they must use the same tokens and rules. A PieceIds cache
 * belongs to the caller and can serve several passes.
 */
#include "proofreading/bert_inference.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "log/log.hpp"
#include "ort/embedded_model.hpp"
#include "proofreading/row_softmax.hpp"

namespace razuvod::engine::proofreading {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::proofreading::bert_inference";

constexpr std::string_view MASK_TOKEN = "[MASK]";
// The marks as the vocabulary spells them, with the word-start marker U+2581, which is not an
// ASCII underscore. COMMA and STOP below are the bare forms that are searched for and written in
// text.
constexpr std::string_view COMMA_TOKEN = "▁、";
constexpr std::string_view STOP_TOKEN = "▁。";
constexpr std::string_view WORD_START = "▁";
constexpr std::string_view COMMA = "、";
constexpr std::string_view STOP = "。";

// The last window position a word or mask may take; "[SEP]" follows at 511 at the latest.
constexpr std::size_t LAST_WORD_POSITION = PUNCTUATION_WINDOW - 2;

// The logarithm of probability zero; the density fallback in `pass` never places a mark with this
// score.
constexpr float MINUS_INFINITY = -std::numeric_limits<float>::infinity();
// The score of a gap that gets no mark.
constexpr Emission NO_MARK = {0.0F, MINUS_INFINITY, MINUS_INFINITY};

// The candidates whose subsets are scored in a pass with a scorer.
constexpr std::size_t SCORED_CANDIDATES = 4;

// `min_ratio` is the wanted number of marks per gap, counting those already present. A gap whose
// better mark is less probable than `probability_threshold` is treated as unmarked.
struct Pass {
    float min_ratio;
    float probability_threshold;
};
// Run in this order, each on the output of the one before, with a rising density: for 150 gaps the
// targets are 1, 7 and 10 marks.
constexpr std::array<Pass, 3> PASSES = {{{0.01F, 0.002F}, {0.05F, 0.001F}, {0.07F, 0.001F}}};

ErrorStack vocabulary_error(std::string message, Location where) {
    return ErrorStack::create(EngineError::invalid_parameter(
                                  fmt::format("punctuation vocabulary: {}", std::move(message))),
                              where);
}

Result<std::unordered_map<std::string, std::uint64_t>> parse_vocabulary(std::string_view text,
                                                                        Location where) {
    const json::Tree tree = RZ_TRY_AT(where, to_error_stack(json::parse(text), where));
    if (!tree.is_object()) {
        return std::unexpected(vocabulary_error("not a JSON object", where));
    }
    std::unordered_map<std::string, std::uint64_t> vocabulary;
    vocabulary.reserve(tree.size());
    for (const auto& [token, id] : tree.items()) {
        // Negative and fractional ids stop here, so later code has just the upper bound to check.
        if (!id.is_number_unsigned()) {
            return std::unexpected(vocabulary_error(
                fmt::format("the id of \"{}\" is not an unsigned integer", token), where));
        }
        vocabulary.emplace(token, id.get<std::uint64_t>());
    }
    return vocabulary;
}

// Counts "、" and "。" in the text.
std::size_t count_marks(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with(COMMA) || rest.starts_with(STOP)) {
            ++count;
            // Both marks take three bytes in UTF-8, so the size of one serves for either.
            // Single-byte steps elsewhere cannot cause a false match, because a mark starts with a
            // lead byte and never with a continuation byte.
            at += COMMA.size();
        } else {
            ++at;
        }
    }
    return count;
}

// The better of the two marks for one gap. `emission` is the rank among the allowed gaps, not a
// token index.
struct Candidate {
    std::size_t emission;
    Label label;
    float score;
};

}  // namespace

// Loads the session, then resolves the vocabulary against the shape of its output. A failure at
// any step returns an error and discards the half-built object.
Result<BertInference> BertInference::create(std::string name, std::span<const std::byte> model,
                                            std::string_view vocabulary,
                                            std::shared_ptr<const mecab::Analyser> analyser,
                                            MaskInsertionRules rules, float temperature,
                                            Location where) {
    BertInference inference;
    inference.name_ = std::move(name);
    inference.session_ = std::make_unique<ort::Session>(RZ_TRY_AT(
        where,
        to_error_stack(ort::Session::from_memory(model, PUNCTUATION_SESSION_OPTIONS), where)));
    const std::vector<std::int64_t> output =
        RZ_TRY_AT(where, to_error_stack(inference.session_->output_shape(0), where));
    // The third dimension is read below, so the rank has to be settled first. The actual sizes are
    // checked again after each run, in `emissions`.
    if (output.size() != 3) {
        return fail(EngineError::invalid_parameter(fmt::format(
                        "punctuation model {}: the output has {} dimensions, not 3 (batch, "
                        "sequence, vocabulary)",
                        inference.name_, output.size())),
                    where);
    }
    inference.vocabulary_ = RZ_TRY_AT(where, parse_vocabulary(vocabulary, where));

    // The entries the passes read; an id the output has no column for is refused.
    const std::int64_t columns = output[2];
    auto required = [&](std::string_view token) -> Result<std::int64_t> {
        const auto found = inference.vocabulary_.find(std::string(token));
        if (found == inference.vocabulary_.end()) {
            return std::unexpected(vocabulary_error(fmt::format("no entry \"{}\"", token), where));
        }
        // The first test keeps the later cast to a signed id exact. The second applies only if the
        // model declares a positive column count: with 32000 columns, id 31999 passes and 32000
        // does not. Without one, the bound is left to the shape check in `emissions`.
        if (found->second > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            (columns > 0 && found->second >= static_cast<std::uint64_t>(columns))) {
            return std::unexpected(vocabulary_error(
                fmt::format("the id {} of \"{}\" lies beyond the model's {} outputs", found->second,
                            token, columns),
                where));
        }
        return static_cast<std::int64_t>(found->second);
    };
    inference.mask_id_ = RZ_TRY_AT(where, required(MASK_TOKEN));
    inference.comma_id_ = RZ_TRY_AT(where, required(COMMA_TOKEN));
    inference.stop_id_ = RZ_TRY_AT(where, required(STOP_TOKEN));
    // For tokens that are fed to the model but whose output columns are never read, so a
    // vocabulary without them is accepted and the given default id is used.
    auto optional_id = [&](std::string_view token, std::int64_t absent) {
        const auto found = inference.vocabulary_.find(std::string(token));
        return found == inference.vocabulary_.end() ? absent
                                                    : static_cast<std::int64_t>(found->second);
    };
    inference.cls_id_ = optional_id("[CLS]", 2);
    inference.sep_id_ = optional_id("[SEP]", 3);

    inference.analyser_ = std::move(analyser);
    inference.rules_ = std::move(rules);
    inference.temperature_ = temperature;
    RZ_INFO(TARGET, "Punctuation model {} loaded: {} vocabulary entries", inference.name_,
            inference.vocabulary_.size());
    return inference;
}

Result<BertInference> BertInference::load_embedded(std::string name, MaskInsertionRules rules,
                                                   float temperature, Location where) {
    const ort::ModelBytes model =
        RZ_TRY_AT(where, ort::embedded_model(PUNCTUATION_MODEL_FILE_NAME, where));
    const ort::ModelBytes vocabulary =
        RZ_TRY_AT(where, ort::embedded_model(PUNCTUATION_VOCABULARY_FILE_NAME, where));
    auto analyser = RZ_TRY_AT(where, mecab::Analyser::unidic(where));
    // A view of bytes held by `vocabulary`, which stays alive through the call; create copies the
    // entries into its own map.
    const std::span<const std::byte> text = vocabulary.bytes();
    return add_caller(
        create(std::move(name), model.bytes(),
               std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
               std::move(analyser), std::move(rules), temperature, where),
        where);
}

Result<std::vector<Token>> BertInference::segment(std::string_view text, Location where) const {
    std::vector<Token> tokens;
    RZ_TRY_AT(where, analyser_->visit(
                         text,
                         [&](const mecab::MorphemeView& morpheme) {
                             // The first feature column is the one feature kept for the mask
                             // rules. If it is absent, the token is kept with an empty feature
                             // list.
                             std::optional<std::string> category =
                                 mecab::feature_column(morpheme.feature_line, 0);
                             Token& token = tokens.emplace_back();
                             token.surface = morpheme.surface;
                             // The offset into `text` lets labels_to_text restore the white space
                             // that the analyser does not return.
                             token.begin = morpheme.begin;
                             if (category) {
                                 token.features.push_back(*std::move(category));
                             }
                             return true;
                         },
                         where));
    return tokens;
}

Result<std::span<const std::int64_t>> BertInference::piece_ids(std::string_view piece,
                                                               PieceIds& pieces,
                                                               Location where) const {
    // The entry is inserted before it is filled, so one lookup both finds and reserves it. A piece
    // that occurs again, in this text or in a later pass, skips the analysis. The returned span
    // points into the cache and is valid while the entry exists.
    auto [entry, added] = pieces.try_emplace(std::string(piece));
    if (!added) {
        return entry->second;
    }
    std::vector<std::int64_t>& ids = entry->second;
    std::string key(WORD_START);
    auto word_id = [&](std::string_view word) {
        // Cuts the shared buffer back to the marker before the next word is appended, which avoids
        // building a new string for each lookup.
        key.resize(WORD_START.size());
        key += word;
        const auto found = vocabulary_.find(key);
        if (found != vocabulary_.end()) {
            ids.push_back(static_cast<std::int64_t>(found->second));
        }
    };
    Result<void> visited = analyser_->visit(
        piece,
        [&](const mecab::MorphemeView& morpheme) {
            // Surfaces are split at spaces into words, each with the word-start marker; a word
            // not in the vocabulary is left out.
            std::string_view surface = morpheme.surface;
            // A surface "a b" gives the words "a" and "b"; leading or doubled spaces give empty
            // words, which are skipped.
            while (!surface.empty()) {
                const std::size_t space = surface.find(' ');
                const std::string_view word = surface.substr(0, space);
                surface = space == std::string_view::npos ? std::string_view()
                                                          : surface.substr(space + 1);
                if (!word.empty()) {
                    word_id(word);
                }
            }
            return true;
        },
        where);
    // The entry may be partly filled, and a later lookup would take it for a complete result. It
    // has to be erased before the next statement returns the error.
    if (!visited) {
        pieces.erase(entry);
    }
    RZ_TRY_AT(where, std::move(visited));
    return ids;
}

// Needs at least one token: it reads the first one and computes size() - 1. Callers handle the
// empty case themselves.
Result<PunctuationInput> BertInference::encode_tokens(std::span<const Token> tokens,
                                                      PieceIds& pieces, Location where) const {
    PunctuationInput input;
    // The masked text: the surfaces with " [MASK] " in allowed gaps and " " in refused ones.
    std::string masked = tokens.front().surface;
    input.gaps.reserve(tokens.size() - 1);
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const bool allowed = allows_mask(rules_, tokens[i - 1], tokens[i]);
        // Recorded for refused gaps too, so `gaps` has one flag per pair of neighbours, including
        // those whose mask no longer fits into the window.
        input.gaps.push_back(allowed);
        masked += allowed ? " [MASK] " : " ";
        masked += tokens[i].surface;
    }

    // The next free window position; ids and attention mask are always written together at it.
    std::size_t count = 0;
    input.ids[count] = cls_id_;
    input.mask[count] = 1;
    ++count;
    std::size_t start = 0;
    // Cuts the masked text at the masks and encodes the pieces between them. "私 は [MASK] 元気" gives
    // the pieces "私 は " and " 元気"; if all the words are in the vocabulary, the window holds [CLS],
    // two words, the mask, one word and [SEP].
    while (true) {
        const std::size_t end = masked.find(MASK_TOKEN, start);
        const std::string_view piece =
            std::string_view(masked).substr(start, end == std::string::npos ? end : end - start);
        for (const std::int64_t id : RZ_TRY_AT(where, piece_ids(piece, pieces, where))) {
            // Once position 510 is taken, further words are dropped so that "[SEP]" keeps its
            // place. This leaves the inner loop alone; the outer one runs on to the end of the
            // text without adding anything.
            if (count > LAST_WORD_POSITION) {
                break;
            }
            input.ids[count] = id;
            input.mask[count] = 1;
            ++count;
        }
        if (end == std::string::npos) {
            break;
        }
        // A mask that no longer fits is left out, while its gap stays in `input.gaps`; `emissions`
        // recognises this by running out of masks.
        if (count <= LAST_WORD_POSITION) {
            input.ids[count] = mask_id_;
            input.mask[count] = 1;
            ++count;
        }
        start = end + MASK_TOKEN.size();
    }
    if (count < PUNCTUATION_WINDOW) {
        input.ids[count] = sep_id_;
        input.mask[count] = 1;
    }
    return input;
}

Result<PunctuationInput> BertInference::encode(std::string_view text, Location where) const {
    const std::vector<Token> tokens = RZ_TRY_AT(where, segment(text, where));
    // encode_tokens must not see an empty list, so a text without morphemes yields a default
    // input.
    if (tokens.empty()) {
        return PunctuationInput{};
    }
    PieceIds pieces;
    return add_caller(encode_tokens(tokens, pieces, where), where);
}

// Runs the model once and returns one score triple per allowed gap, in text order. A triple holds
// the logarithms for no mark, comma and stop, in the order of the labels 0, 1 and 2.
Result<std::vector<Emission>> BertInference::emissions(const PunctuationInput& input,
                                                       float probability_threshold,
                                                       Location where) const {
    constexpr std::array<std::int64_t, 2> SHAPE = {1,
                                                   static_cast<std::int64_t>(PUNCTUATION_WINDOW)};
    const ort::Tensor ids =
        RZ_TRY_AT(where, to_error_stack(ort::Tensor::from_i64(input.ids, SHAPE), where));
    const ort::Tensor mask =
        RZ_TRY_AT(where, to_error_stack(ort::Tensor::from_i64(input.mask, SHAPE), where));
    const std::vector<ort::Tensor> outputs = RZ_TRY_AT(
        where,
        to_error_stack(session_->run({{"input_ids", ids}, {"attention_mask", mask}}), where));
    if (outputs.empty()) {
        return fail(EngineError::invalid_parameter(
                        fmt::format("punctuation model {}: the run gave no output", name_)),
                    where);
    }
    const ort::Tensor& logits = outputs.front();
    const std::vector<std::int64_t>& shape = logits.shape();
    // Guards the indexing below: the rows must cover the whole window, and the columns must reach
    // the larger of the two mark ids.
    if (shape.size() != 3 || shape[0] < 1 ||
        shape[1] != static_cast<std::int64_t>(PUNCTUATION_WINDOW) ||
        shape[2] <= std::max(comma_id_, stop_id_)) {
        return fail(EngineError::invalid_parameter(fmt::format(
                        "punctuation model {}: the logits have the shape [{}], not [1, {}, "
                        "vocabulary] with columns for ids {} and {}",
                        name_, fmt::join(shape, ", "), PUNCTUATION_WINDOW, comma_id_, stop_id_)),
                    where);
    }
    const std::span<const float> values =
        RZ_TRY_AT(where, to_error_stack(logits.f32_values(), where));
    const auto columns = static_cast<std::size_t>(shape[2]);

    std::vector<Emission> emissions;
    // Kept across gaps, so the search moves forward through the window once and the n-th allowed
    // gap meets the n-th mask.
    std::size_t next_position = 0;
    for (const bool allowed : input.gaps) {
        if (!allowed) {
            continue;
        }
        // The next "[MASK]" of the window; a gap whose mask fell beyond the cut was never seen
        // by the model and gets no mark.
        while (next_position < PUNCTUATION_WINDOW && input.ids[next_position] != mask_id_) {
            ++next_position;
        }
        if (next_position >= PUNCTUATION_WINDOW) {
            emissions.push_back(NO_MARK);
            continue;
        }
        // The values are stored row after row: with 32000 columns, position 3 starts at index
        // 96000.
        const std::span<const float> row = values.subspan(next_position * columns, columns);
        ++next_position;
        const RowSoftmax softmax(row, temperature_);
        // Column 0 supplies the score for leaving the gap unmarked.
        const float none = softmax.probability(0);
        const float comma = softmax.probability(static_cast<std::size_t>(comma_id_));
        const float stop = softmax.probability(static_cast<std::size_t>(stop_id_));
        // The better mark decides for both: at a threshold of 0.002, a comma at 0.0015 and a stop
        // at 0.0004 give NO_MARK, while a comma at 0.003 keeps all three scores, the weak stop
        // included.
        if (std::max(comma, stop) < probability_threshold) {
            emissions.push_back(NO_MARK);
        } else {
            emissions.push_back({std::log(none), std::log(comma), std::log(stop)});
        }
    }
    return emissions;
}

Result<std::string> BertInference::insert_punctuation(std::string_view text,
                                                      const SequenceScorer* scorer, float min_ratio,
                                                      float probability_threshold,
                                                      Location where) const {
    // A cache for this one call; run_punctuation_modifier calls `pass` directly so that its passes
    // can share one.
    PieceIds pieces;
    return pass(text, scorer, min_ratio, probability_threshold, pieces, where);
}

// Without a scorer, the decoder labels the gaps and `min_ratio` has no effect. With one, the ratio
// limits how many marks may be added, and the scorer chooses among small sets of likely marks.
Result<std::string> BertInference::pass(std::string_view text, const SequenceScorer* scorer,
                                        float min_ratio, float probability_threshold,
                                        PieceIds& pieces, Location where) const {
    const std::vector<Token> tokens = RZ_TRY_AT(where, segment(text, where));
    if (tokens.empty()) {
        return std::string(text);
    }
    const PunctuationInput input = RZ_TRY_AT(where, encode_tokens(tokens, pieces, where));
    const std::vector<Emission> gap_scores =
        RZ_TRY_AT(where, emissions(input, probability_threshold, where));
    // No gap is allowed, so there is nothing to decide and the text is returned as it came.
    if (gap_scores.empty()) {
        return std::string(text);
    }
    if (scorer == nullptr) {
        return labels_to_text(rules_, text, tokens, decoder_.decode(gap_scores));
    }

    std::vector<Candidate> candidates;
    candidates.reserve(gap_scores.size());
    for (std::size_t j = 0; j < gap_scores.size(); ++j) {
        const Emission& e = gap_scores[j];
        // A tie goes to the stop. A NO_MARK gap also becomes a stop candidate, with a score of
        // minus infinity that sorts it to the end.
        candidates.push_back(e[1] > e[2] ? Candidate{j, 1, e[1]} : Candidate{j, 2, e[2]});
    }
    const std::size_t existing = count_marks(text);
    // Rounded down: 51 tokens have 50 gaps, which at a ratio of 0.05 gives 2.5 and so a target of
    // 2. If the text already holds one mark, one more may be added.
    const auto target = static_cast<std::size_t>(static_cast<float>(tokens.size() - 1) * min_ratio);
    // Has to come before the subtraction, which is unsigned and would wrap around if the text had
    // more marks than the target.
    if (target <= existing) {
        return labels_to_text(rules_, text, tokens, std::vector<Label>(gap_scores.size(), 0));
    }
    const std::size_t need = target - existing;
    // Most probable first; the stable sort keeps equal scores in text order, so the result is
    // reproducible.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

    const std::size_t top = std::min(candidates.size(), SCORED_CANDIDATES);
    std::string kept;
    float kept_value = 0.0F;
    bool every_value_zero = true;
    // Bit b of `subset` stands for candidate b, so 0b0101 places the first and the third. Four
    // candidates give at most 16 texts to score; with `need` at 1, just the empty set and the four
    // single marks remain.
    for (unsigned subset = 0; subset < (1U << top); ++subset) {
        if (static_cast<std::size_t>(std::popcount(subset)) > need) {
            continue;
        }
        std::vector<Label> labels(gap_scores.size(), 0);
        for (std::size_t b = 0; b < top; ++b) {
            if ((subset >> b) & 1U) {
                labels[candidates[b].emission] = candidates[b].label;
            }
        }
        std::string candidate_text = labels_to_text(rules_, text, tokens, std::move(labels));
        const float value = scorer->nll(candidate_text);
        // Tracks whether the scorer told the texts apart at all; if each value is 0, the
        // comparison below means nothing and the fallback decides.
        every_value_zero = every_value_zero && value == 0.0F;
        // The empty subset never exceeds `need`, so it is always scored and gives `kept` its first
        // value. Later sets must be strictly lower, so a tie keeps the earlier one.
        if (subset == 0 || value < kept_value) {
            kept = std::move(candidate_text);
            kept_value = value;
        }
    }
    if (!every_value_zero) {
        return kept;
    }

    // Every subset scored alike: take the most probable marks up to the density.
    std::vector<Label> labels(gap_scores.size(), 0);
    std::size_t placed = 0;
    // Goes through all candidates, not just the four that were scored. Gaps without a usable mark
    // are passed over, so fewer than `need` marks may be placed: with a need of 6 and four finite
    // scores, four are.
    for (const Candidate& candidate : candidates) {
        if (placed >= need) {
            break;
        }
        if (candidate.score > MINUS_INFINITY) {
            labels[candidate.emission] = candidate.label;
            ++placed;
        }
    }
    return labels_to_text(rules_, text, tokens, std::move(labels));
}

// Rebuilds the text from its morphemes and the stretches between them, adding a mark where a label
// asks for one. `labels` has one entry per allowed gap: 0 for none, 1 for a comma, 2 for a stop.
std::string labels_to_text(const MaskInsertionRules& rules, std::string_view text,
                           std::span<const Token> tokens, std::vector<Label> labels) {
    std::string result;
    if (tokens.empty()) {
        return std::string(text);
    }
    // The text between two morphemes (white space, which the analyser does not return), or
    // before the first and after the last; nothing where the offsets do not fit the text.
    auto between = [&](std::size_t from, std::size_t to) {
        return from <= to && to <= text.size() ? text.substr(from, to - from) : std::string_view();
    };
    auto end_of = [](const Token& token) { return token.begin + token.surface.size(); };
    // Room for a mark at each label; both marks have the same size, so this covers stops as well.
    result.reserve(text.size() + labels.size() * COMMA.size());
    result += between(0, tokens.front().begin);
    result += tokens.front().surface;
    std::size_t next = 0;
    for (std::size_t j = 0; j + 1 < tokens.size(); ++j) {
        // Must give the same answers as in encode_tokens. `next` advances on allowed gaps alone,
        // so a different rule set or token list would shift the labels to other gaps.
        if (allows_mask(rules, tokens[j], tokens[j + 1])) {
            // A label list that is too short leaves the remaining gaps unmarked.
            const Label label = next < labels.size() ? labels[next] : 0;
            ++next;
            if (label == 1) {
                result += COMMA;
            } else if (label == 2) {
                result += STOP;
            }
        }
        // Appended after the mark, so the mark stays attached to the preceding morpheme: "A B"
        // with a comma in its gap becomes "A、 B".
        result += between(end_of(tokens[j]), tokens[j + 1].begin);
        result += tokens[j + 1].surface;
    }
    result += between(end_of(tokens.back()), text.size());
    return result;
}

// Runs the passes in sequence and returns the last text; if one fails, its error is returned and
// the intermediate text is dropped.
Result<std::string> run_punctuation_modifier(const BertInference& model, std::string_view text,
                                             Location where) {
    const DummyScorer scorer;
    // Shared by the passes, since pieces that a pass leaves unchanged come up again in the next
    // one.
    BertInference::PieceIds pieces;
    std::string current(text);
    for (const Pass& pass : PASSES) {
        // Each pass segments the new text afresh, so marks added earlier count as existing ones
        // towards the next density target. The argument views `current`, which is replaced only
        // after the pass has returned its own string.
        current = RZ_TRY_AT(where, model.pass(current, &scorer, pass.min_ratio,
                                              pass.probability_threshold, pieces, where));
    }
    return current;
}

}  // namespace razuvod::engine::proofreading
