/*
 * Builds the token sampler of one generation request and draws tokens from it. get_llama_sampler
 * assembles an optional grammar and a llama.cpp chain: logit bias, two penalty windows, top-k,
 * top-p, temperature and a final random draw. GenerationSampler::sample lays out the vocabulary
 * through candidates_at when there is a grammar, and the id order made there is what lets the
 * windowed penalties touch just a few entries. Each drawn token must be accepted by both samplers,
 * since penalties and grammar state depend on it. The Han bias list comes from one vocabulary scan
 * per Cp932BiasSlot.
 */
#include "llm/provider/llama_cpp/sampler.hpp"

#include <iconv.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>

#include "llama/llama_cpp_error.hpp"
#include "llm/provider/llama_cpp/llama_sampling_error.hpp"
#include "llm/provider/llama_cpp/log_target.hpp"
#include "log/log.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm {

namespace {

// Applied as it stands, while the DEFAULT_ values below fill in parameters the request left out.
constexpr float FREQUENCY_PENALTY = 0.5F;
constexpr std::int32_t DEFAULT_PENALTY_LAST_N = 64;
constexpr float DEFAULT_PRESENCE_PENALTY = 0.2F;
constexpr std::int32_t DEFAULT_TOP_K = 40;
constexpr float DEFAULT_TOP_P = 0.95F;
// Top-p keeps at least this many candidates, if that many remain, even when the first one alone
// reaches the probability limit.
constexpr std::size_t TOP_P_MIN_KEEP = 10;
constexpr float DEFAULT_TEMPERATURE = 0.7F;
// A fixed seed, so that the same logits and the same sequence of draws give the same tokens.
constexpr std::uint32_t SEED = 0;

struct HanRange {
    char32_t first;
    char32_t last;
};

// Both ends of a range are inclusive. The scan is linear, so the entries need no order. Kana such
// as U+3042 lie below 0x3400 and are therefore never restricted.
constexpr std::array<HanRange, 10> HAN_RANGES = {{
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xF900, 0xFAFF},
    {0x20000, 0x2A6DF},
    {0x2A700, 0x2B73F},
    {0x2B740, 0x2B81F},
    {0x2B820, 0x2CEAF},
    {0x2CEB0, 0x2EBEF},
    {0x30000, 0x3134F},
    {0x2F800, 0x2FA1F},
}};

bool is_han(char32_t c) {
    return std::ranges::any_of(HAN_RANGES,
                               [c](const HanRange& r) { return c >= r.first && c <= r.last; });
}

// The token's text; special tokens render as empty text, leading spaces are kept.
std::optional<std::string> token_bytes(const llama_vocab* vocab, llama_token token) {
    std::string bytes(256, '\0');
    std::int32_t n = llama_token_to_piece(vocab, token, bytes.data(),
                                          static_cast<std::int32_t>(bytes.size()), 0, false);
    // A negative count is the size needed: -300 means that 300 bytes are required, so the buffer
    // grows to that and the call is repeated once.
    if (n < 0) {
        bytes.resize(static_cast<std::size_t>(-n));
        n = llama_token_to_piece(vocab, token, bytes.data(),
                                 static_cast<std::int32_t>(bytes.size()), 0, false);
        if (n < 0) {
            return std::nullopt;
        }
    }
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

// glibc's "CP932" agrees with the WHATWG Shift_JIS encoder on every Han character.
class Cp932Encoder {
  public:
    Cp932Encoder() : cd_(iconv_open("CP932", "UTF-8")) {}
    // The object owns the iconv descriptor, and a copy would close it a second time.
    Cp932Encoder(const Cp932Encoder&) = delete;
    Cp932Encoder& operator=(const Cp932Encoder&) = delete;
    ~Cp932Encoder() {
        if (ok()) {
            iconv_close(cd_);
        }
    }

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Requires ok(). The eight output bytes are ample, as code page 932 uses at most two per
    // character. U+20000 has no code there, so iconv returns its error value, done is not 0 and
    // the answer is false.
    bool encodes(char32_t c) {
        std::string in;
        utf8::append(in, c);
        std::array<char, 8> out{};
        char* in_ptr = in.data();
        std::size_t in_left = in.size();
        char* out_ptr = out.data();
        std::size_t out_left = out.size();
        // The descriptor serves many calls, and one that failed must not influence the next.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
        const std::size_t done = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
        // glibc counts characters it replaced rather than refused as irreversible.
        return done == 0 && in_left == 0;
    }

  private:
    iconv_t cd_;
};

// Whether the token's text names a Han character outside code page 932.
bool holds_unencodable_han(std::string_view text, Cp932Encoder& encoder) {
    // Callers check first that the text is valid UTF-8. The encoder is asked about Han characters
    // alone, so other characters missing from the code page do not count.
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        pos += c.length;
        if (is_han(c.value) && !encoder.encodes(c.value)) {
            return true;
        }
    }
    return false;
}

// One entry per vocabulary token from the logits at `index`: nothing selected, not sorted.
Result<llama_token_data_array> candidates_at(llama_context* context, std::int32_t index,
                                             std::vector<llama_token_data>& data) {
    // The returned array points into `data`, which must outlive it and stay unresized while it is
    // used. From the second call on the size is unchanged and nothing is allocated.
    const llama_vocab* vocab = llama_model_get_vocab(llama_get_model(context));
    const std::int32_t n_vocab = llama_vocab_n_tokens(vocab);
    const float* logits = llama_get_logits_ith(context, index);
    if (logits == nullptr) {
        return fail(
            llama::LlamaCppError(llama::LlamaCppError::Kind::NullReference, index, "logits"));
    }
    data.resize(static_cast<std::size_t>(n_vocab));
    for (llama_token id = 0; id < n_vocab; ++id) {
        // Position equals token id here; windowed_apply checks for exactly this layout before it
        // takes its short path.
        data[static_cast<std::size_t>(id)] = {id, logits[id], 0.0F};
    }
    return llama_token_data_array{data.data(), data.size(), -1, false};
}

// The state of init_windowed_penalties: llama.cpp's sampler and the tokens accepted lately, at
// least as many as that sampler counts.
struct WindowedPenalties {
    Sampler inner;
    // Upper limit on the length of `seen`, not the window llama.cpp counts over.
    std::size_t window = 0;
    // Oldest first, with duplicates.
    std::deque<llama_token> seen;
    // Scratch space of windowed_apply, as is `compact`; kept between tokens to reuse the
    // allocation, and without meaning between calls.
    std::vector<llama_token> ids;
    std::vector<llama_token_data> compact;
};

// Valid just for samplers created with the WINDOWED_PENALTIES table, whose ctx is this state.
WindowedPenalties& windowed(const llama_sampler* sampler) {
    return *static_cast<WindowedPenalties*>(sampler->ctx);
}

// Penalizes the recently seen tokens by copying their candidates out, running llama.cpp's sampler
// on that short array and writing the results back. With `seen` holding 7, 3, 7 the ids become 3,
// 7 and two entries are processed instead of the whole vocabulary.
void windowed_apply(llama_sampler* sampler, llama_token_data_array* cur_p) {
    WindowedPenalties& self = windowed(sampler);
    self.ids.assign(self.seen.begin(), self.seen.end());
    // Duplicates must go: a token's count already lives in the inner sampler, and one entry per
    // token is enough. unique removes adjacent equals, hence the sort.
    std::ranges::sort(self.ids);
    self.ids.erase(std::ranges::unique(self.ids).begin(), self.ids.end());
    // Indexing by id is correct only if every seen token still sits at its own position. After a
    // sort or a truncation that fails, and the inner sampler gets the full array.
    const bool in_id_order =
        !cur_p->sorted && std::ranges::all_of(self.ids, [cur_p](llama_token id) {
            return id >= 0 && static_cast<std::size_t>(id) < cur_p->size &&
                   cur_p->data[id].id == id;
        });
    if (!in_id_order) {
        llama_sampler_apply(self.inner.get(), cur_p);
        return;
    }
    // Tokens outside the window have no count, and llama.cpp leaves them as they are.
    self.compact.clear();
    for (const llama_token id : self.ids) {
        self.compact.push_back(cur_p->data[id]);
    }
    llama_token_data_array part{self.compact.data(), self.compact.size(), -1, false};
    llama_sampler_apply(self.inner.get(), &part);
    for (const llama_token_data& entry : self.compact) {
        // entry.id is still the position checked above, so the write lands on the candidate that
        // was copied.
        cur_p->data[entry.id] = entry;
    }
}

// The inner sampler and `seen` must receive the same tokens; a token counted inside but absent
// from `seen` would escape its penalty on the short path.
void windowed_accept(llama_sampler* sampler, llama_token token) {
    WindowedPenalties& self = windowed(sampler);
    llama_sampler_accept(self.inner.get(), token);
    self.seen.push_back(token);
    while (self.seen.size() > self.window) {
        self.seen.pop_front();
    }
}

void windowed_reset(llama_sampler* sampler) {
    WindowedPenalties& self = windowed(sampler);
    llama_sampler_reset(self.inner.get());
    self.seen.clear();
}

const char* windowed_name(const llama_sampler* sampler) {
    // Reports the wrapped sampler's name, so the wrapper does not show up when a chain is
    // inspected.
    return llama_sampler_name(windowed(sampler).inner.get());
}

void windowed_free(llama_sampler* sampler) {
    // Called by llama_sampler_free, which releases the llama_sampler itself; deleting the state
    // also frees the inner sampler.
    delete static_cast<WindowedPenalties*>(sampler->ctx);
}

// Declared ahead because the table names this function and the function's body names the table.
llama_sampler* windowed_clone(const llama_sampler* sampler);

llama_sampler_i WINDOWED_PENALTIES = {
    .name = windowed_name,
    .accept = windowed_accept,
    .apply = windowed_apply,
    .reset = windowed_reset,
    .clone = windowed_clone,
    .free = windowed_free,
    .backend_init = nullptr,
    .backend_accept = nullptr,
    .backend_apply = nullptr,
    .backend_set_input = nullptr,
    .backend_reset = nullptr,
    .copy_state = nullptr,
};

llama_sampler* windowed_clone(const llama_sampler* sampler) {
    const WindowedPenalties& self = windowed(sampler);
    // The cloned inner sampler carries its counts along, so `seen` has to be copied with it. The
    // scratch vectors can start empty.
    auto* copy = new WindowedPenalties{
        Sampler(llama_sampler_clone(self.inner.get())), self.window, self.seen, {}, {}};
    return llama_sampler_init(&WINDOWED_PENALTIES, copy);
}

}  // namespace

Sampler init_windowed_penalties(std::int32_t n_vocab, std::int32_t last_n, float repeat, float freq,
                                float present) {
    Sampler inner(llama_sampler_init_penalties(n_vocab, last_n, repeat, freq, present));
    // Without a window there is nothing to narrow down, so llama.cpp's sampler is returned
    // unwrapped; a null result is passed on too.
    if (last_n <= 0 || !inner) {
        return inner;
    }
    // Twice the window, so that the tokens kept cover whatever llama.cpp still counts.
    auto* state =
        new WindowedPenalties{std::move(inner), 2 * static_cast<std::size_t>(last_n), {}, {}, {}};
    // The state now belongs to the new sampler and is deleted by windowed_free. For last_n 64 it
    // remembers up to 128 tokens.
    return Sampler(llama_sampler_init(&WINDOWED_PENALTIES, state));
}

// Opens an encoder for each call. Without one the answer is false, in line with the bias list,
// which then stays empty.
bool has_han_outside_cp932(std::string_view text) {
    Cp932Encoder encoder;
    return encoder.ok() && utf8::is_valid(text) && holds_unencodable_han(text, encoder);
}

std::vector<llama_logit_bias> build_cp932_kanji_logit_bias(const llama_model* model) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::int32_t n_vocab = llama_vocab_n_tokens(vocab);
    RZ_TRACE(LLAMA_CPP_LOG_TARGET,
             log::Fields{{"feature", "cp932_logit_bias"}, {"cache", "miss"}, {"n_vocab", n_vocab}},
             "Building logit_bias for CP932 Han restriction (vocab scan)");
    std::vector<llama_logit_bias> list;
    Cp932Encoder encoder;
    if (!encoder.ok()) {
        RZ_WARN(LLAMA_CPP_LOG_TARGET,
                "No CP932 encoder (iconv_open failed, errno {}); Han output is not restricted",
                errno);
        return list;
    }
    for (llama_token id = 0; id < n_vocab; ++id) {
        const std::optional<std::string> text = token_bytes(vocab, id);
        // A token holding just part of a multi-byte character is not valid UTF-8 by itself and
        // gets no bias.
        if (text && utf8::is_valid(*text) && holds_unencodable_han(*text, encoder)) {
            list.push_back({id, -std::numeric_limits<float>::infinity()});
        }
    }
    RZ_TRACE(LLAMA_CPP_LOG_TARGET,
             log::Fields{{"feature", "cp932_logit_bias"},
                         {"cache", "store"},
                         {"bias_len", list.size()},
                         {"n_vocab", n_vocab}},
             "Built logit_bias for CP932 Han restriction");
    return list;
}

const std::vector<llama_logit_bias>& Cp932BiasSlot::get(const llama_model* model) {
    // `model` matters to the first call alone, so a slot must stay with one model. If the build
    // throws, the flag remains unset and the next call tries again. The reference lives as long as
    // the slot.
    std::call_once(once_, [&] { list_ = build_cp932_kanji_logit_bias(model); });
    return list_;
}

Result<llama_token> GenerationSampler::sample(llama_context* context, std::int32_t index) {
    if (!grammar_) {
        // llama_sampler_sample also accepts the token into the chain, so accept() must not be
        // called here; that would count it twice.
        return llama_sampler_sample(chain_.get(), context, index);
    }
    llama_token_data_array candidates = RZ_TRY(candidates_at(context, index, candidates_));
    llama_sampler_apply(chain_.get(), &candidates);
    if (candidates.selected < 0) {
        return fail(LlamaSamplingError(LlamaSamplingError::Kind::NoTokenSelected));
    }
    llama_token token = candidates.data[candidates.selected].id;

    // The grammar sets the logit of a refused token to negative infinity, so any finite starting
    // value works for this check.
    llama_token_data single = {token, 1.0F, 0.0F};
    llama_token_data_array check = {&single, 1, -1, false};
    llama_sampler_apply(grammar_.get(), &check);
    if (std::isinf(single.logit) && single.logit < 0) {
        // The chain has reordered, cut down and rescored the array, so it is laid out afresh from
        // the context's logits.
        candidates = RZ_TRY(candidates_at(context, index, candidates_));
        // The grammar goes first: after top-k and top-p the few remaining candidates might all be
        // ones it refuses.
        llama_sampler_apply(grammar_.get(), &candidates);
        llama_sampler_apply(chain_.get(), &candidates);
        if (candidates.selected < 0) {
            return fail(
                LlamaSamplingError(LlamaSamplingError::Kind::NoGrammarConstrainedTokenSelected));
        }
        token = candidates.data[candidates.selected].id;
    }
    accept(token);
    return token;
}

void GenerationSampler::accept(llama_token token) {
    llama_sampler_accept(chain_.get(), token);
    if (grammar_) {
        llama_sampler_accept(grammar_.get(), token);
    }
}

// The chain's order matters. Bias and penalties act on the full vocabulary, which top-k and top-p
// then cut down, and the draw comes last because it sets `selected`, which
// GenerationSampler::sample reads.
Result<GenerationSampler> get_llama_sampler(const LLMParameters& parameters,
                                            const llama_model* model, Cp932BiasSlot& bias) {
    RZ_TRACE(LLAMA_CPP_LOG_TARGET,
             log::Fields{{"feature", "llama_sampler"},
                         {"restrict_han_to_cp932", parameters.restrict_han_to_cp932},
                         {"has_grammar", parameters.grammar_gbnf.has_value()}},
             "Building llama sampler");
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::int32_t n_vocab = llama_vocab_n_tokens(vocab);

    // Stays null without a grammar, which makes has_grammar() false and lets sampling use
    // llama.cpp's direct path.
    Sampler grammar;
    if (parameters.grammar_gbnf) {
        if (parameters.grammar_lazy) {
            // Borrows the strings of `parameters`. A lazy grammar restricts nothing until one of
            // these patterns matches the output.
            std::vector<const char*> patterns;
            for (const std::string& pattern : parameters.grammar_trigger_patterns) {
                patterns.push_back(pattern.c_str());
            }
            grammar.reset(llama_sampler_init_grammar_lazy_patterns(
                vocab, parameters.grammar_gbnf->c_str(), "root", patterns.data(), patterns.size(),
                nullptr, 0));
        } else {
            grammar.reset(
                llama_sampler_init_grammar(vocab, parameters.grammar_gbnf->c_str(), "root"));
        }
        if (!grammar) {
            return fail(llama::LlamaCppError(llama::LlamaCppError::Kind::NullReference, 0,
                                             "grammar sampler"));
        }
    }

    Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    if (parameters.restrict_han_to_cp932) {
        const std::vector<llama_logit_bias>& list = bias.get(model);
        llama_sampler_chain_add(chain.get(),
                                llama_sampler_init_logit_bias(
                                    n_vocab, static_cast<std::int32_t>(list.size()), list.data()));
    }
    // The chain takes ownership of what is added, hence release(). With the defaults, a token seen
    // three times in the last 32 loses 3 * 0.5 + 0.2 = 1.7 here and 3 * 0.3 + 0.1 = 1.0 in the
    // next sampler, apart from the repeat penalty.
    llama_sampler_chain_add(
        chain.get(),
        init_windowed_penalties(n_vocab, parameters.penalty_last_n.value_or(DEFAULT_PENALTY_LAST_N),
                                parameters.repeat_penalty, FREQUENCY_PENALTY,
                                parameters.presence_penalty.value_or(DEFAULT_PRESENCE_PENALTY))
            .release());
    // A second, fixed repetition guard that the request's own penalties never replace.
    llama_sampler_chain_add(chain.get(),
                            init_windowed_penalties(n_vocab, 32, 1.0F, 0.3F, 0.1F).release());
    llama_sampler_chain_add(chain.get(),
                            llama_sampler_init_top_k(parameters.top_k.value_or(DEFAULT_TOP_K)));
    llama_sampler_chain_add(
        chain.get(),
        llama_sampler_init_top_p(parameters.top_p.value_or(DEFAULT_TOP_P), TOP_P_MIN_KEEP));
    llama_sampler_chain_add(
        chain.get(), llama_sampler_init_temp(parameters.temperature.value_or(DEFAULT_TEMPERATURE)));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(SEED));
    return GenerationSampler(std::move(chain), std::move(grammar));
}

}  // namespace razuvod::engine::llm
