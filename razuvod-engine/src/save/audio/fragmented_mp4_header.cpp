#include "save/audio/fragmented_mp4_header.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <limits>
#include <string_view>

#include "foreign/io_error.hpp"

namespace razuvod::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t read_be(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

void write_be(std::uint8_t* out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

void append_be(Bytes& out, std::uint64_t value, std::size_t width) {
    out.resize(out.size() + width);
    write_be(out.data() + out.size() - width, value, width);
}

void append_type(Bytes& out, std::string_view type) {
    out.insert(out.end(), type.begin(), type.end());
}

// A box of `bytes`: where it starts and its whole size, header included.
struct Box {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t end() const { return offset + size; }
    std::size_t body() const { return offset + 8; }
};

// The first child of type `type` among the boxes of bytes [begin, end). Only boxes with a 32-bit
// size, as the muxer writes its header.
std::optional<Box> find_box(const Bytes& bytes, std::size_t begin, std::size_t end,
                            std::string_view type) {
    for (std::size_t at = begin; at + 8 <= end;) {
        const auto size = static_cast<std::size_t>(read_be(bytes, at, 4));
        if (size < 8 || size > end - at)
            return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 4), 4) == type)
            return Box{at, size};
        at += size;
    }
    return std::nullopt;
}

std::optional<Box> find_path(const Bytes& bytes, std::initializer_list<std::string_view> path) {
    Box box{0, bytes.size()};
    bool top = true;
    for (std::string_view type : path) {
        auto child = find_box(bytes, top ? 0 : box.body(), box.end(), type);
        if (!child)
            return std::nullopt;
        box = *child;
        top = false;
    }
    return box;
}

// A presentation's edit list: one edit from `priming` on, as long as the fragments hold until
// the length is stated.
Bytes edit_list(std::uint32_t priming) {
    Bytes edts;
    append_be(edts, 36, 4);
    append_type(edts, "edts");
    append_be(edts, 28, 4);
    append_type(edts, "elst");
    append_be(edts, 0, 4);        // version 0, no flags
    append_be(edts, 1, 4);        // one edit
    append_be(edts, 0, 4);        // its duration: to the end of the fragments
    append_be(edts, priming, 4);  // where it starts in the media
    append_be(edts, 0x00010000, 4);  // played at rate 1
    return edts;
}

Bytes movie_extends_header() {
    Bytes mehd;
    append_be(mehd, 16, 4);
    append_type(mehd, "mehd");
    append_be(mehd, 0, 4);  // version 0, no flags
    append_be(mehd, 0, 4);  // the fragments' length, stated once known
    return mehd;
}

// Grows the 32-bit sizes of the boxes that start at `parents` by `added` bytes.
void grow(Bytes& bytes, std::initializer_list<std::size_t> parents, std::size_t added) {
    for (std::size_t at : parents)
        write_be(bytes.data() + at, read_be(bytes, at, 4) + added, 4);
}

}  // namespace

std::optional<FragmentedMp4Header> FragmentedMp4Header::complete(const Bytes& written,
                                                                 std::uint32_t priming_frames) {
    const auto moov = find_path(written, {"moov"});
    const auto mvhd = find_path(written, {"moov", "mvhd"});
    const auto trak = find_path(written, {"moov", "trak"});
    const auto tkhd = find_path(written, {"moov", "trak", "tkhd"});
    const auto mdhd = find_path(written, {"moov", "trak", "mdia", "mdhd"});
    const auto mvex = find_path(written, {"moov", "mvex"});
    if (!moov || !mvhd || !trak || !tkhd || !mdhd || !mvex ||
        find_path(written, {"moov", "trak", "edts"}) ||
        find_path(written, {"moov", "mvex", "mehd"}) ||
        mvex->offset < trak->end() || find_box(written, trak->end(), moov->end(), "trak"))
        return std::nullopt;
    // Version 1 widens the times before the timescale and the length to 8 bytes each.
    auto version = [&](const Box& box) { return written[box.body()]; };
    auto field = [&](const Box& box, std::size_t narrow, std::size_t wide) {
        return version(box) == 1 ? Field{box.body() + wide, 8} : Field{box.body() + narrow, 4};
    };
    const Field movie_scale{version(*mvhd) == 1 ? mvhd->body() + 20 : mvhd->body() + 12, 4};
    const Field media_scale{version(*mdhd) == 1 ? mdhd->body() + 20 : mdhd->body() + 12, 4};
    if (mvhd->size < 40 || tkhd->size < 48 || mdhd->size < 32)
        return std::nullopt;

    const Bytes edts = edit_list(priming_frames);
    const Bytes mehd = movie_extends_header();
    FragmentedMp4Header header;
    header.movie_timescale_ = static_cast<std::uint32_t>(read_be(written, movie_scale.offset, 4));
    header.media_timescale_ = static_cast<std::uint32_t>(read_be(written, media_scale.offset, 4));
    if (header.movie_timescale_ == 0 || header.media_timescale_ == 0)
        return std::nullopt;
    // The edit list follows the track's header; the fragments' length opens their box. Both
    // come before the mvex's end, so the boxes before them keep their places.
    Bytes& out = header.bytes_;
    out.assign(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(tkhd->end()));
    const std::size_t edts_at = out.size();
    out.insert(out.end(), edts.begin(), edts.end());
    out.insert(out.end(), written.begin() + static_cast<std::ptrdiff_t>(tkhd->end()),
               written.begin() + static_cast<std::ptrdiff_t>(mvex->body()));
    const std::size_t mehd_at = out.size();
    out.insert(out.end(), mehd.begin(), mehd.end());
    out.insert(out.end(), written.begin() + static_cast<std::ptrdiff_t>(mvex->body()),
               written.end());
    const std::size_t mvex_at = mvex->offset + edts.size();
    grow(out, {moov->offset}, edts.size() + mehd.size());
    grow(out, {trak->offset}, edts.size());
    grow(out, {mvex_at}, mehd.size());

    header.lengths_ = {
        field(*mvhd, 16, 24),  // the movie's length, after two times and the timescale
        field(*tkhd, 20, 28),  // the track's, after two times, its id and a reserved word
        Field{edts_at + 24, 4},  // the edit's
        Field{mehd_at + 12, 4},  // the fragments'
    };
    return header;
}

Result<void> FragmentedMp4Header::state_length(const std::filesystem::path& file,
                                               std::uint64_t frames) const {
    // In the movie's timescale, rounded up as the muxer rounds its own lengths; a length past
    // the widest field is its largest value.
    std::uint64_t product = 0;
    const std::uint64_t scaled =
        __builtin_mul_overflow(frames, std::uint64_t{movie_timescale_}, &product)
            ? std::numeric_limits<std::uint64_t>::max()
            : product / media_timescale_ + (product % media_timescale_ != 0 ? 1 : 0);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(IoError::last_os_error());
    Result<void> written;
    for (const Field& field : lengths_) {
        const std::uint64_t max = field.width == 8 ? std::numeric_limits<std::uint64_t>::max()
                                                   : std::numeric_limits<std::uint32_t>::max();
        const std::uint64_t value = scaled > max ? max : static_cast<std::uint64_t>(scaled);
        std::array<std::uint8_t, 8> bytes{};
        write_be(bytes.data(), value, field.width);
        if (::pwrite(fd, bytes.data(), field.width, static_cast<off_t>(field.offset)) !=
            static_cast<ssize_t>(field.width)) {
            written = fail(IoError::last_os_error());
            break;
        }
    }
    if (::close(fd) != 0 && written)
        written = fail(IoError::last_os_error());
    return written;
}

}  // namespace razuvod::engine
