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

std::string last_error() {
    const char* text = MeCab::getLastError();
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown error");
}

}  // namespace

std::vector<std::string> split_features(std::string_view line) {
    std::vector<std::string> columns(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                columns.back() += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            columns.emplace_back();
        } else {
            columns.back() += c;
        }
    }
    return columns;
}

Result<std::shared_ptr<const Analyser>> Analyser::open(const std::filesystem::path& folder,
                                                       Location where) {
    const std::string name = folder.string();
    std::error_code ec;
    // MeCab reads its settings from the dictionary's own dicrc, never from the system's mecabrc.
    const std::filesystem::path dicrc = folder / "dicrc";
    if (!std::filesystem::is_regular_file(dicrc, ec) ||
        !std::filesystem::is_regular_file(folder / "sys.dic", ec)) {
        return fail(MecabError(name, "no MeCab dictionary (dicrc and sys.dic) in this folder"),
                    where);
    }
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
        MeCab::deleteModel(model);
        return fail(MecabError(name, last_error()), where);
    }
    std::shared_ptr<const Analyser> analyser(new Analyser(folder, model, tagger));

    auto probe = analyser->segment(PROBE_TEXT, where);
    if (!probe) {
        return std::unexpected(std::move(probe).error());
    }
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
    std::lock_guard lock(mutex);
    if (!shared) {
        shared = RZ_TRY_AT(where, open(unidic_folder(), where));
    }
    return shared;
}

Analyser::~Analyser() {
    delete tagger_;
    MeCab::deleteModel(model_);
}

Result<std::vector<Morpheme>> Analyser::segment(std::string_view text, Location where) const {
    std::vector<Morpheme> morphemes;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t length = piece_length(text.substr(start), MAX_PIECE_BYTES);
        RZ_TRY(segment_piece(text.substr(start, length), start, morphemes, where));
        start += length;
    }
    return morphemes;
}

Result<void> Analyser::segment_piece(std::string_view text, std::size_t offset,
                                     std::vector<Morpheme>& out, Location where) const {
    std::unique_ptr<MeCab::Lattice> lattice(model_->createLattice());
    if (!lattice) {
        return fail(MecabError(folder_.string(), last_error()), where);
    }
    lattice->set_sentence(text.data(), text.size());
    if (!tagger_->parse(lattice.get())) {
        const char* what = lattice->what();
        return fail(MecabError(folder_.string(), what != nullptr && *what != '\0'
                                                     ? std::string(what)
                                                     : std::string("segmentation failed")),
                    where);
    }
    for (const MeCab::Node* node = lattice->bos_node(); node != nullptr; node = node->next) {
        if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) {
            continue;
        }
        out.push_back(Morpheme{
            .surface = std::string(node->surface, node->length),
            .features = split_features(node->feature != nullptr ? node->feature : ""),
            .begin = offset + static_cast<std::size_t>(node->surface - text.data()),
        });
    }
    return {};
}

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
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at > 0 ? at : limit;
}

}  // namespace razuvod::mecab
