/*
 * Turns the character diff of a text before and after proofreading into replacement entries. Both
 * texts are decoded to characters and compared by myers_diff, and its runs are fed one character
 * at a time to a ReplaceCollector. The collector gathers deletions and insertions until a shared
 * character or the end closes them into one entry, then translates character positions to UTF-16
 * through a table built beforehand. The record forms give the entries and the diff their JSON and
 * type descriptions.
 */
#include "transcript_data/diff/proofread_diff.hpp"

#include "json/record_form.hpp"
#include "transcript_data/data/characters.hpp"
#include "transcript_data/data/module_paths.hpp"
#include "transcript_data/diff/myers.hpp"

namespace razuvod::engine {
namespace {

// Offsets[k]: the UTF-16 offset of the boundary after the first k characters.
std::vector<std::uint32_t> utf16_offsets(const std::vector<char32_t>& chars) {
    std::vector<std::uint32_t> offsets;
    offsets.reserve(chars.size() + 1);
    std::uint32_t offset = 0;
    // The leading 0 makes the table one longer than the text, so the end of the last character can
    // be looked up too.
    offsets.push_back(offset);
    for (const char32_t c : chars) {
        // Characters from U+10000 up take a surrogate pair: "a😀b" gives 0, 1, 3, 4.
        offset += c >= 0x10000 ? 2 : 1;
        offsets.push_back(offset);
    }
    return offsets;
}

// Collects the deletions and insertions between two shared characters into one entry.
class ReplaceCollector {
  public:
    ReplaceCollector(std::string_view before, const DecodedText& before_chars,
                     std::string_view proofread, const DecodedText& proofread_chars)
        : before_(before),
          before_chars_(before_chars),
          proofread_(proofread),
          proofread_chars_(proofread_chars),
          utf16_(utf16_offsets(before_chars.chars)) {}

    // A shared character closes the open run, and the next change starts a new one at the position
    // after it.
    void equal() {
        emit_pending();
        ++pos_;
        run_open_ = false;
    }

    void deleted(std::size_t old_index) {
        // Must come before pos_ moves, or the run would start after its first deleted character.
        open_run();
        before_text_ += char_bytes(before_, before_chars_, old_index);
        ++deleted_count_;
        ++pos_;
    }

    // pos_ stays put, because it counts characters of the text before proofreading and an
    // insertion uses up none of them.
    void inserted(std::size_t new_index) {
        open_run();
        replacement_text_ += char_bytes(proofread_, proofread_chars_, new_index);
    }

    std::vector<TranscriptProofreadReplaceV1> finish() && {
        // A change that reaches the end of the text has no shared character after it, so it is
        // emitted only here.
        emit_pending();
        return std::move(entries_);
    }

  private:
    static std::string_view char_bytes(std::string_view text, const DecodedText& chars,
                                       std::size_t index) {
        // Copies the bytes of the text itself instead of encoding the character again. The entry
        // at index + 1 is the end of the character, so the offsets need one entry past the last
        // character.
        return text.substr(chars.offsets[index], chars.offsets[index + 1] - chars.offsets[index]);
    }

    void open_run() {
        // Only the first change of a run fixes its start, so insertions and deletions may come in
        // any order within it.
        if (!run_open_) {
            run_start_ = pos_;
            run_open_ = true;
        }
    }

    void emit_pending() {
        // Reached for each shared character, most often with nothing gathered; without this test
        // unchanged text would produce empty entries.
        if (before_text_.empty() && replacement_text_.empty()) {
            return;
        }
        // For "a😀b" turned into "aXb" the run starts at character 1 with one deletion, giving the
        // range 1 to 3 in UTF-16 units. A pure insertion has no deletions, so start and end are
        // equal.
        entries_.push_back(TranscriptProofreadReplaceV1{
            .replace_id = next_id_++,
            .start_index_utf16 = utf16_[run_start_],
            .end_index_utf16_exclusive = utf16_[run_start_ + deleted_count_],
            .before_text = std::move(before_text_),
            .replacement_text = std::move(replacement_text_),
        });
        // A moved-from string has unspecified content, and both the emptiness test and the next
        // run rely on these being empty.
        before_text_.clear();
        replacement_text_.clear();
        deleted_count_ = 0;
    }

    std::string_view before_;
    // Held by reference, like the views beside it: the texts and their decoded forms must outlive
    // the collector.
    const DecodedText& before_chars_;
    std::string_view proofread_;
    const DecodedText& proofread_chars_;
    std::vector<std::uint32_t> utf16_;

    std::size_t pos_ = 0;
    bool run_open_ = false;
    std::size_t run_start_ = 0;
    std::string before_text_{};
    std::size_t deleted_count_ = 0;
    std::string replacement_text_{};
    std::int64_t next_id_ = 1;
    std::vector<TranscriptProofreadReplaceV1> entries_{};
};

// Shared by write_json and type_definition below, so a field changed here changes in both.
constexpr auto REPLACE_FORM = json::record_form<TranscriptProofreadReplaceV1>(
    {.name = "TranscriptProofreadReplaceV1",
     .module_path = TRANSCRIBE_DIFF_MODULE,
     .docs = " 校正テキストの個別置換エントリ（V1）"},
    json::field("replace_id", &TranscriptProofreadReplaceV1::replace_id, " 置換エントリID"),
    json::field("start_index_utf16", &TranscriptProofreadReplaceV1::start_index_utf16,
                " 開始位置（含む, UTF-16単位）"),
    json::field("end_index_utf16_exclusive",
                &TranscriptProofreadReplaceV1::end_index_utf16_exclusive,
                " 終了位置（排他, UTF-16単位）"),
    json::field("before_text", &TranscriptProofreadReplaceV1::before_text, " 適用前の文字列"),
    json::field("replacement_text", &TranscriptProofreadReplaceV1::replacement_text,
                " 置換後の文字列"));

constexpr auto DIFF_FORM = json::record_form<TranscriptProofreadDiffV1>(
    {.name = "TranscriptProofreadDiffV1",
     .module_path = TRANSCRIBE_DIFF_MODULE,
     .docs = " 文字起こしの校正差分データ（V1）"},
    json::field("transcription_id", &TranscriptProofreadDiffV1::transcription_id,
                " 対象の文字起こしID"),
    json::field("replaces", &TranscriptProofreadDiffV1::replaces, " 置換リスト"));

}  // namespace

std::vector<TranscriptProofreadReplaceV1> diff_proofread_replaces(std::string_view before,
                                                                  std::string_view proofread) {
    // Comparing characters and not bytes keeps an entry from starting or ending inside a
    // multi-byte character.
    const DecodedText before_chars = decode_utf8(before);
    const DecodedText proofread_chars = decode_utf8(proofread);
    ReplaceCollector collector(before, before_chars, proofread, proofread_chars);
    for (const DiffOp& op : myers_diff(before_chars.chars, proofread_chars.chars)) {
        for (std::size_t i = 0; i < op.length; ++i) {
            switch (op.tag) {
                // Runs are taken apart because the collector counts single characters. A deletion
                // is read from the old text and an insertion from the new one, each through its
                // own index.
                case DiffTag::Equal:
                    collector.equal();
                    break;
                case DiffTag::Delete:
                    collector.deleted(op.old_index + i);
                    break;
                case DiffTag::Insert:
                    collector.inserted(op.new_index + i);
                    break;
            }
        }
    }
    return std::move(collector).finish();
}

void write_json(json::Writer& writer, const TranscriptProofreadReplaceV1& replace) {
    json::write_record<REPLACE_FORM>(writer, replace);
}

json::TypeDescription TranscriptProofreadReplaceV1::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<REPLACE_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptProofreadDiffV1& diff) {
    json::write_record<DIFF_FORM>(writer, diff);
}

json::TypeDescription TranscriptProofreadDiffV1::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<DIFF_FORM>(catalogue);
}

}  // namespace razuvod::engine
