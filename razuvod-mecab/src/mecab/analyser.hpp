#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

namespace MeCab {
class Lattice;
class Model;
class Tagger;
}  // namespace MeCab

namespace razuvod::mecab {

// One morpheme: its text, where it starts in the segmented text (a byte offset; it ends at
// `begin + surface.size()`) and the dictionary's feature columns. With UniDic the first column
// is the major part-of-speech category ("名詞", "助詞", ...).
struct Morpheme {
    std::string surface;
    std::vector<std::string> features;
    std::size_t begin = 0;

    bool operator==(const Morpheme&) const = default;
};

// A morpheme as MeCab gives it, valid only during the visit: its text, where it starts in the
// segmented text, and the feature line (the columns joined by commas, CSV-quoted).
struct MorphemeView {
    std::string_view surface;
    std::string_view feature_line;
    std::size_t begin = 0;
};

// Splits a MeCab feature line into its columns at commas outside double quotes; a doubled quote
// inside a quoted column stands for one quote. UniDic quotes columns that hold commas.
std::vector<std::string> split_features(std::string_view line);

// Column `index` of a feature line as split_features reads it; nothing when the line has fewer
// columns.
std::optional<std::string> feature_column(std::string_view line, std::size_t index);

// How many bytes of `text` the next piece takes when pieces hold at most `limit` bytes: all of
// it when it fits, else up to and including the last line break within the limit, else the last
// space, else the last character boundary.
std::size_t piece_length(std::string_view text, std::size_t limit);

// MeCab over one dictionary folder. The model is shared; every call segments in a lattice of
// its own, so calls may run on several threads at once. Lattices are kept for later calls:
// making one allocates its node pools afresh, which costs as much as segmenting a short text.
class Analyser {
  public:
    // Opens the UniDic dictionary in `folder`. Fails with a MecabError naming the folder when it
    // holds no dictionary MeCab can load, or one whose entries lack UniDic's columns.
    static Result<std::shared_ptr<const Analyser>> open(
        const std::filesystem::path& folder, Location where = std::source_location::current());

    // The process's analyser over the configured UniDic folder (RAZUVOD_UNIDIC_DIR), opened on
    // the first successful call and kept for the rest of the process.
    static Result<std::shared_ptr<const Analyser>> unidic(
        Location where = std::source_location::current());

    // The folder the configured analyser opens.
    static std::filesystem::path unidic_folder();

    ~Analyser();
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    // The most bytes MeCab is given at once: a longer text is segmented in pieces cut after a
    // line break or a space, so a text without sentence ends cannot make its lattice grow
    // without bound.
    static constexpr std::size_t MAX_PIECE_BYTES = 64 * 1024;

    // The morphemes of `text` in text order (white space between them is not part of any).
    Result<std::vector<Morpheme>> segment(std::string_view text,
                                          Location where = std::source_location::current()) const;
    // The same morphemes, each handed to `visit` without copying its features; a visit that
    // returns false ends the segmentation early (still a success).
    Result<void> visit(std::string_view text, const std::function<bool(const MorphemeView&)>& visit,
                       Location where = std::source_location::current()) const;

    const std::filesystem::path& folder() const noexcept { return folder_; }

  private:
    // At most this many idle lattices are kept, each of a piece no longer than
    // MAX_KEPT_LATTICE_BYTES (a lattice's memory grows with the longest text it segmented).
    static constexpr std::size_t MAX_IDLE_LATTICES = 16;
    static constexpr std::size_t MAX_KEPT_LATTICE_BYTES = 16 * 1024;

    // Deletes a lattice where MeCab's types are known.
    struct DeleteLattice {
        void operator()(MeCab::Lattice* lattice) const noexcept;
    };
    using LatticePtr = std::unique_ptr<MeCab::Lattice, DeleteLattice>;

    // A lattice one call uses, returned to the idle ones when the lease ends unless discarded.
    class LatticeLease {
      public:
        LatticeLease(const Analyser* owner, LatticePtr lattice)
            : owner_(owner), lattice_(std::move(lattice)) {}
        LatticeLease(const LatticeLease&) = delete;
        LatticeLease& operator=(const LatticeLease&) = delete;
        ~LatticeLease();
        MeCab::Lattice* get() const noexcept { return lattice_.get(); }
        void discard() noexcept { keep_ = false; }

      private:
        const Analyser* owner_;
        LatticePtr lattice_;
        bool keep_ = true;
    };

    LatticeLease take_lattice() const;
    void give_back(LatticePtr lattice) const;

    // False when a visit asked to stop.
    Result<bool> visit_piece(std::string_view text, std::size_t offset,
                             const std::function<bool(const MorphemeView&)>& visit,
                             Location where) const;

    Analyser(std::filesystem::path folder, MeCab::Model* model, MeCab::Tagger* tagger)
        : folder_(std::move(folder)), model_(model), tagger_(tagger) {}

    std::filesystem::path folder_;
    MeCab::Model* model_;
    MeCab::Tagger* tagger_;

    mutable std::mutex lattices_mutex_;
    // Lattices no call is using.
    mutable std::vector<LatticePtr> idle_lattices_;
};

}  // namespace razuvod::mecab
