#include "rag/ingest/pdf_text_replay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "rag/ingest/pdf_string_decoding.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {
namespace {

using Kind = PdfTextOperation::Kind;
// a b c d e f: x' = a x + c y + e, y' = b x + d y + f.
using Matrix = std::array<double, 6>;

constexpr Matrix IDENTITY{1, 0, 0, 1, 0, 0};
constexpr float NO_FONT_WIDTH = 500;

// The matrix of a translation by (tx, ty) applied before `m`.
Matrix translated(const Matrix& m, double tx, double ty) {
    return {m[0], m[1], m[2], m[3], tx * m[0] + ty * m[2] + m[4], tx * m[1] + ty * m[3] + m[5]};
}

// The matrix of `m` followed by `n`.
Matrix then(const Matrix& m, const Matrix& n) {
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Whether the last character is white space, looking at no more than its bytes.
bool ends_in_white_space(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0) {
        return false;
    }
    const utf8::Decoded last = utf8::decode_at(text, start - 1, utf8::IllFormed::MaximalSubpart);
    return last.well_formed && utf8::is_white_space(last.value);
}

bool starts_with_white_space(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const utf8::Decoded first = utf8::decode_at(text, 0, utf8::IllFormed::MaximalSubpart);
    return first.well_formed && utf8::is_white_space(first.value);
}

// The text state of the page: where the next glyph goes and how far glyphs move it. Positions
// are in the page's space: a form's text passes through the matrices of the forms it is drawn by.
class TextState {
  public:
    void begin_text() { text_ = line_ = IDENTITY; }
    void move_line(double tx, double ty) { text_ = line_ = translated(line_, tx, ty); }
    void next_line() { move_line(0, -leading_); }
    void set_matrix(const Matrix& m) { text_ = line_ = m; }
    // Draws in a form whose matrix maps its space into the current one.
    void enter_form(const Matrix& form) { outer_ = then(form, outer_); }

    double font_size = 0;
    double char_spacing = 0;
    double word_spacing = 0;
    double horizontal_scale = 1;
    double leading_ = 0;

    // How far the current position lies from `from` along and across the baseline, in units
    // of the font size.
    std::optional<std::array<double, 2>> offset_from(const std::array<double, 2>& from) const {
        const Matrix m = then(text_, outer_);
        const double det = m[0] * m[3] - m[1] * m[2];
        const double size = std::abs(font_size);
        if (det == 0 || size == 0 || !std::isfinite(det)) {
            return std::nullopt;
        }
        const double dx = m[4] - from[0];
        const double dy = m[5] - from[1];
        return std::array<double, 2>{(dx * m[3] - dy * m[2]) / det / size,
                                     (dy * m[0] - dx * m[1]) / det / size};
    }

    std::array<double, 2> position() const {
        const Matrix m = then(text_, outer_);
        return {m[4], m[5]};
    }

    // Moves along the baseline by `tx` text space units.
    void advance(double tx) { text_ = translated(text_, tx, 0); }

    // How far the shown string moves the position: each glyph's width at the font size, the
    // character spacing, and the word spacing after each single-byte space.
    double width_of(std::string_view bytes, std::string_view decoded, const FontInfo* font) const {
        const GlyphWidths* widths = font != nullptr ? font->widths.get() : nullptr;
        double glyph_units = 0;
        std::size_t glyphs = 0;
        std::size_t spaces = 0;
        if (widths != nullptr && widths->per_character) {
            glyphs = utf8::character_count(decoded, utf8::IllFormed::MaximalSubpart);
            glyph_units = glyphs * static_cast<double>(widths->default_width);
        } else {
            const std::size_t step = widths != nullptr && widths->two_byte_codes ? 2 : 1;
            for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
                std::uint32_t code = static_cast<unsigned char>(bytes[i]);
                if (step == 2) {
                    code = code * 256 + static_cast<unsigned char>(bytes[i + 1]);
                } else if (code == ' ') {
                    ++spaces;
                }
                float width = widths != nullptr ? widths->default_width : NO_FONT_WIDTH;
                if (widths != nullptr) {
                    if (const auto listed = widths->by_code.find(code);
                        listed != widths->by_code.end()) {
                        width = listed->second;
                    }
                }
                glyph_units += width;
                ++glyphs;
            }
        }
        return (glyph_units / 1000 * font_size + glyphs * char_spacing + spaces * word_spacing) *
               horizontal_scale;
    }

  private:
    Matrix text_ = IDENTITY;
    Matrix line_ = IDENTITY;
    // The matrices of the forms being drawn, from the innermost form's space to the page's.
    Matrix outer_ = IDENTITY;
};

// What the move from the end of the last string to the start of the next one stands for.
std::string_view separator_for(const std::array<double, 2>& offset) {
    if (offset[1] < -LINE_MOVE_EM) {
        return "\n";
    }
    if (offset[1] > LINE_MOVE_EM || offset[0] > WORD_GAP_EM) {
        return " ";
    }
    return {};
}

// The text of a page's content and of the forms it draws.
class Replay {
  public:
    explicit Replay(DocumentBudget& budget) : budget_(budget) {}

    Result<void> run(const PdfPageContent& content) {
        return for_each_text_operation(
            content.content, budget_,
            [&](const PdfTextOperation& operation) { return replay(content, operation); });
    }

    std::string text;

  private:
    Result<void> append(std::string_view piece) {
        RZ_TRY(budget_.spend_text(piece.size()));
        text += piece;
        return {};
    }

    Result<void> replay(const PdfPageContent& content, const PdfTextOperation& operation) {
        const auto& n = operation.numbers;
        switch (operation.kind) {
            case Kind::BeginText:
                state_.begin_text();
                break;
            case Kind::SelectFont: {
                const auto entry = content.fonts.find(operation.operand);
                font_ = entry == content.fonts.end() ? nullptr : entry->second.get();
                state_.font_size = n[0];
                break;
            }
            case Kind::NextLine:
                state_.next_line();
                RZ_TRY(append("\n"));
                break;
            case Kind::MoveLine:
                state_.move_line(n[0], n[1]);
                break;
            case Kind::SetMatrix:
                state_.set_matrix({n[0], n[1], n[2], n[3], n[4], n[5]});
                break;
            case Kind::SetLeading:
                state_.leading_ = n[0];
                break;
            case Kind::CharSpacing:
                state_.char_spacing = n[0];
                break;
            case Kind::WordSpacing:
                state_.word_spacing = n[0];
                break;
            case Kind::HorizontalScale:
                state_.horizontal_scale = n[0] / 100;
                break;
            case Kind::Adjust:
                state_.advance(-n[0] / 1000 * state_.font_size * state_.horizontal_scale);
                break;
            case Kind::ShowText:
                return show(operation.operand);
            case Kind::DrawObject:
                return draw(content, operation.operand);
        }
        return {};
    }

    Result<void> show(std::string_view bytes) {
        std::optional<std::string> decoded = decode_text_within(bytes, font_, budget_.text_left());
        if (!decoded.has_value()) {
            return std::unexpected(budget_.text_exceeded());
        }
        if (last_end_.has_value() && !decoded->empty() && !ends_in_white_space(text) &&
            !text.empty() && !starts_with_white_space(*decoded)) {
            if (const auto offset = state_.offset_from(*last_end_)) {
                RZ_TRY(append(separator_for(*offset)));
            }
        }
        RZ_TRY(append(*decoded));
        state_.advance(state_.width_of(bytes, *decoded, font_));
        if (!decoded->empty()) {
            last_end_ = state_.position();
        }
        return {};
    }

    // A form's text, read as it is drawn: in the text state of the drawer (which the form's end
    // restores, as the graphics state is) and through the form's matrix. A form already being
    // drawn, which would draw itself without end, and one nested deeper than MAX_FORM_DEPTH are
    // refused; one whose content cannot be read is passed over, unless a limit of the document
    // ended it.
    Result<void> draw(const PdfPageContent& content, std::string_view name) {
        if (!content.form) {
            return {};
        }
        Result<std::shared_ptr<const PdfForm>> form = content.form(name);
        if (!form.has_value()) {
            if (is_document_limit_error(form.error())) {
                return std::unexpected(std::move(form.error()).add_caller());
            }
            return {};
        }
        if (*form == nullptr || drawing_.size() == MAX_FORM_DEPTH ||
            std::ranges::find(drawing_, (*form)->id) != drawing_.end()) {
            return {};
        }
        const TextState saved_state = state_;
        const FontInfo* const saved_font = font_;
        state_.enter_form((*form)->matrix);
        drawing_.push_back((*form)->id);
        Result<void> drawn = run((*form)->content);
        drawing_.pop_back();
        state_ = saved_state;
        font_ = saved_font;
        return drawn;
    }

    DocumentBudget& budget_;
    const FontInfo* font_ = nullptr;
    TextState state_;
    // Where the last shown string ended, in the page's space; none before the first.
    std::optional<std::array<double, 2>> last_end_;
    // The forms being drawn, outermost first.
    std::vector<std::uint64_t> drawing_;
};

}  // namespace

Result<std::string> replay_text(const PdfPageContent& page, DocumentBudget& budget) {
    Replay replay(budget);
    RZ_TRY(replay.run(page));
    return std::move(replay.text);
}

}  // namespace razuvod::rag
