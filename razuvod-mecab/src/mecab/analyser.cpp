/*
 * Splits text into morphemes with MeCab and a UniDic dictionary. open() checks the folder, loads
 * the model and segments a probe text before it hands out an Analyser. visit() cuts long text into
 * pieces, and visit_piece() parses each in a lattice leased from a small pool and shows the nodes
 * to the callback as views; segment() is built on it and copies them. Threads can share one
 * Analyser because each call has its own lattice and only the pool is locked.
 */
#include "mecab/analyser.hpp"

#include <mecab.h>

#include <array>
#include <mutex>
#include <system_error>
#include <utility>

#include "mecab/mecab_error.hpp"

namespace razuvod::mecab {
namespace {

// UniDic's entries carry 26 to 29 columns; other dictionaries (IPADIC, JUMAN) far fewer.
constexpr std::size_t MIN_UNIDIC_COLUMNS = 26;

// Segmented once at opening, to tell UniDic from another dictionary.
constexpr std::string_view PROBE_TEXT = "日本語";

// Covers both a null and an empty text, so an error never ends up without a reason.
std::string last_error() {
    const char* text = MeCab::getLastError();
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown error");
}

// Hands each column of a feature line to `column(index, value)` in order, until it returns
// false. Columns are cut at commas outside double quotes; a doubled quote inside quotes is one.
template <class F>
void each_column(std::string_view line, F&& column) {
    std::string value;
    std::size_t index = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // For the line "a""b",c the doubled quote adds one quote and the index skips its
            // second half, giving the columns a"b and c. Any other quote only switches the quoted
            // state and is not copied.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                value += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            if (!column(index++, value)) {
                return;
            }
            // Clearing is also right when the callback has moved the string out, since a
            // moved-from string may be reused once it is reset.
            value.clear();
        } else {
            value += c;
        }
    }
    // The last column has no comma after it, so it is handed over here. An empty line therefore
    // yields one empty column, not none.
    column(index, value);
}

}  // namespace

std::vector<std::string> split_features(std::string_view line) {
    std::vector<std::string> columns;
    each_column(line, [&](std::size_t, std::string& value) {
        columns.push_back(std::move(value));
        return true;
    });
    return columns;
}

// Returns nothing when the line has too few columns. For "a,b,c" and index 1 the loop stops after
// the first comma with start at 2, and the result is "b"; index 3 finds only two commas and gives
// nullopt.
std::optional<std::string> feature_column(std::string_view line, std::size_t index) {
    // The columns before it are only skipped: a doubled quote flips the quoted state twice, so
    // counting quotes finds the same commas each_column cuts at.
    std::size_t start = 0;
    std::size_t column = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size() && column < index; ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ',' && !quoted) {
            ++column;
            // May equal line.size() when the line ends in a comma; substr() allows that and yields
            // the empty last column.
            start = i + 1;
        }
    }
    if (column < index) {
        return std::nullopt;
    }
    // A column without quotes is copied as it stands.
    const std::string_view rest = line.substr(start);
    // The first comma or quote decides: a comma, or neither, means the column can be cut out
    // directly, while a quote means it needs unquoting below.
    if (const std::size_t end = rest.find_first_of(",\"");
        end == std::string_view::npos || rest[end] == ',') {
        return std::string(rest.substr(0, end));
    }
    std::optional<std::string> found;
    // Returning false after the first column stops the parse, so the rest of the line is not read.
    each_column(rest, [&](std::size_t, std::string& value) {
        found = std::move(value);
        return false;
    });
    return found;
}

Result<std::shared_ptr<const Analyser>> Analyser::open(const std::filesystem::path& folder,
                                                       Location where) {
    const std::string name = folder.string();
    // With an error code the file checks return false instead of throwing, so an unreadable folder
    // is reported like one without a dictionary.
    std::error_code ec;
    // MeCab reads its settings from the dictionary's own dicrc, never from the system's mecabrc.
    const std::filesystem::path dicrc = folder / "dicrc";
    if (!std::filesystem::is_regular_file(dicrc, ec) ||
        !std::filesystem::is_regular_file(folder / "sys.dic", ec)) {
        return fail(MecabError(name, "no MeCab dictionary (dicrc and sys.dic) in this folder"),
                    where);
    }
    // MeCab takes its arguments like main(), as writable char pointers after a program name. The
    // strings are named variables so that the pointers stay valid through createModel().
    std::string rc_option = "-r";
    std::string rc_value = dicrc.string();
    std::string dic_option = "-d";
    std::string dic_value = name;
    std::string program = "razuvod";
    std::array<char*, 5> argv = {program.data(), rc_option.data(), rc_value.data(),
                                 dic_option.data(), dic_value.data()};
    MeCab::Model* model = MeCab::createModel(static_cast<int>(argv.size()), argv.data());
    if (model == nullptr) {
        return fail(MecabError(name, last_error()), where);
    }
    MeCab::Tagger* tagger = model->createTagger();
    if (tagger == nullptr) {
        // No Analyser owns the model yet, so it has to be freed by hand here.
        MeCab::deleteModel(model);
        return fail(MecabError(name, last_error()), where);
    }
    // From here on the Analyser's destructor frees the model and the tagger, so the later error
    // returns need no cleanup.
    std::shared_ptr<const Analyser> analyser(new Analyser(folder, model, tagger));

    auto probe = analyser->segment(PROBE_TEXT, where);
    if (!probe) {
        return std::unexpected(std::move(probe).error());
    }
    // The dictionary is recognised by the column count of the probe's first morpheme. An empty
    // result is checked first, because front() needs an element.
    if (probe->empty() || probe->front().features.size() < MIN_UNIDIC_COLUMNS) {
        return fail(MecabError(name, "not a UniDic dictionary (its entries lack UniDic's columns)"),
                    where);
    }
    return analyser;
}

std::filesystem::path Analyser::unidic_folder() {
    return RAZUVOD_UNIDIC_DIR;
}

Result<std::shared_ptr<const Analyser>> Analyser::unidic(Location where) {
    static std::mutex mutex;
    static std::shared_ptr<const Analyser> shared;
    // Held while the dictionary loads, so callers arriving together wait and then get the same
    // instance.
    std::lock_guard lock(mutex);
    if (!shared) {
        // Only a successful opening is stored: after a failure `shared` stays empty and the next
        // call tries again.
        shared = RZ_TRY_AT(where, open(unidic_folder(), where));
    }
    return shared;
}

Analyser::~Analyser() {
    // Cleared by hand because members are destroyed after this body, when the model would already
    // be gone. Lattices and tagger come from the model, so it goes last.
    idle_lattices_.clear();
    delete tagger_;
    MeCab::deleteModel(model_);
}

Result<std::vector<Morpheme>> Analyser::segment(std::string_view text, Location where) const {
    std::vector<Morpheme> morphemes;
    RZ_TRY(visit(
        text,
        [&](const MorphemeView& m) {
            // The views are only good during the callback, so surface and features are copied into
            // the result.
            morphemes.push_back(Morpheme{.surface = std::string(m.surface),
                                         .features = split_features(m.feature_line),
                                         .begin = m.begin});
            return true;
        },
        where));
    return morphemes;
}

Result<void> Analyser::visit(std::string_view text,
                             const std::function<bool(const MorphemeView&)>& visit,
                             Location where) const {
    // Offset of the current piece in the whole text; passing it on makes each morpheme's `begin`
    // relative to the full text.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t length = piece_length(text.substr(start), MAX_PIECE_BYTES);
        // False means the callback asked to stop, which ends the walk as a success. Errors leave
        // through the macro instead.
        if (!RZ_TRY(visit_piece(text.substr(start, length), start, visit, where))) {
            break;
        }
        start += length;
    }
    return {};
}

void Analyser::DeleteLattice::operator()(MeCab::Lattice* lattice) const noexcept {
    delete lattice;
}

Analyser::LatticeLease::~LatticeLease() {
    // A lease whose lattice could not be created has nothing to return, and a discarded one lets
    // its pointer free the lattice.
    if (lattice_ && keep_) {
        owner_->give_back(std::move(lattice_));
    }
}

// Reuses the most recently returned lattice, or creates one after the lock is released, so a slow
// allocation does not hold up other threads. Creation can fail, so the caller has to check for
// null.
Analyser::LatticeLease Analyser::take_lattice() const {
    {
        std::lock_guard lock(lattices_mutex_);
        if (!idle_lattices_.empty()) {
            LatticePtr lattice = std::move(idle_lattices_.back());
            idle_lattices_.pop_back();
            return LatticeLease(this, std::move(lattice));
        }
    }
    return LatticeLease(this, LatticePtr(model_->createLattice()));
}

void Analyser::give_back(LatticePtr lattice) const {
    std::lock_guard lock(lattices_mutex_);
    // Beyond the limit the lattice is simply freed with the parameter, so a burst of parallel
    // calls does not enlarge the pool for good.
    if (idle_lattices_.size() < MAX_IDLE_LATTICES) {
        idle_lattices_.push_back(std::move(lattice));
    }
}

Result<bool> Analyser::visit_piece(std::string_view text, std::size_t offset,
                                   const std::function<bool(const MorphemeView&)>& visit,
                                   Location where) const {
    LatticeLease lease = take_lattice();
    MeCab::Lattice* lattice = lease.get();
    if (lattice == nullptr) {
        return fail(MecabError(folder_.string(), last_error()), where);
    }
    lattice->set_sentence(text.data(), text.size());
    if (!tagger_->parse(lattice)) {
        // Its error text stays with it: never handed to another call.
        lease.discard();
        // Still readable after discard(), which only keeps the lattice from returning to the pool;
        // it lives until the lease ends.
        const char* what = lattice->what();
        return fail(MecabError(folder_.string(), what != nullptr && *what != '\0'
                                                     ? std::string(what)
                                                     : std::string("segmentation failed")),
                    where);
    }
    // A lattice keeps the node pools of the longest text it segmented: one grown by a long piece
    // is freed rather than kept.
    if (text.size() > MAX_KEPT_LATTICE_BYTES) {
        lease.discard();
    }
    for (const MeCab::Node* node = lattice->bos_node(); node != nullptr; node = node->next) {
        // The sentence's start and end markers carry no text and are not morphemes.
        if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) {
            continue;
        }
        // The nodes point into `text` itself, so subtracting its start gives the position in the
        // piece: a surface 6 bytes into a piece at offset 100 begins at 106.
        const MorphemeView morpheme{
            .surface = std::string_view(node->surface, node->length),
            .feature_line = node->feature != nullptr ? std::string_view(node->feature) : "",
            .begin = offset + static_cast<std::size_t>(node->surface - text.data()),
        };
        if (!visit(morpheme)) {
            return false;
        }
    }
    return true;
}

// Prefers a newline to a space, even when the space comes later: with a limit of 7, "ab", newline,
// "cd efgh" is cut after 3 bytes, right behind the newline. The break stays with the piece before
// it, so the pieces join up to the original text.
std::size_t piece_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    const std::string_view head = text.substr(0, limit);
    for (const char cut : {'\n', ' '}) {
        const std::size_t at = head.rfind(cut);
        if (at != std::string_view::npos) {
            return at + 1;
        }
    }
    // No break to cut at: the last character boundary within the limit (UTF-8 continuation
    // bytes are 10xxxxxx), or the limit itself when the bytes hold no boundary at all.
    std::size_t at = limit;
    // Reading text[limit] is in range because the text is longer than the limit. For three-byte
    // characters and a limit of 4, byte 4 is a continuation byte and byte 3 starts a character, so
    // the cut is at 3.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    // Zero must not be returned for a positive limit, or the loop in visit() would never advance.
    return at > 0 ? at : limit;
}

}  // namespace razuvod::mecab
