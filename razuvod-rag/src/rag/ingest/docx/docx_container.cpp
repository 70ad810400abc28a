/*
 * Pulls the main document part out of a DOCX archive through libzip and returns it as checked
 * UTF-8 text. The two entry points differ only in how they make a libzip source, from a file or
 * from memory; one shared routine then opens the archive, finds the entry and reads it in chunks.
 * Ownership moves along that path, from file to source to archive, and changes hands only when a
 * step succeeds. Failures of libzip and unacceptable content both come back as error stacks made
 * with the caller's location.
 */
#include "rag/ingest/docx/docx_container.hpp"

#include <zip.h>

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "error_stack/intake.hpp"
#include "file/zip_error.hpp"
#include "foreign/io_error.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/ingest/mebibyte.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::rag::ingest {
namespace {

constexpr std::size_t CHUNK_BYTES = 64 * 1024;

// The error out-parameter of libzip's constructors, released on every way out.
struct OwnedZipError {
    OwnedZipError() { zip_error_init(&value); }
    // A copy would share the state inside the zip_error_t, and both destructors would then release
    // it.
    OwnedZipError(const OwnedZipError&) = delete;
    OwnedZipError& operator=(const OwnedZipError&) = delete;
    ~OwnedZipError() { zip_error_fini(&value); }

    zip_error_t value;
};

ErrorStack invalid(std::string message, Location where) {
    return ErrorStack::create(RagError::invalid_input(std::move(message)), where);
}

Result<std::string> read_entry(zip_file_t* entry, std::uint64_t limit_bytes, Location where) {
    std::string text;
    char buffer[CHUNK_BYTES];
    for (;;) {
        const zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
        if (got < 0) {
            return std::unexpected(zip_failure("zip_fread", zip_file_get_error(entry), where));
        }
        if (got == 0) {
            return text;
        }
        // Checked before appending, so `text` never grows past the limit; an entry of exactly
        // `limit_bytes` still passes.
        if (text.size() + static_cast<std::uint64_t>(got) > limit_bytes) {
            return std::unexpected(invalid(fmt::format("\"{}\" is larger than the {} MiB limit",
                                                       DOCX_DOCUMENT_ENTRY, limit_bytes / MIB),
                                           where));
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Opens the archive over `source` (taking it) and reads its main document part.
Result<std::string> read_document_part(ZipSource source, std::uint64_t limit_bytes,
                                       Location where) {
    OwnedZipError error;
    // libzip takes over the source only if the open succeeds, so `source` must keep holding it
    // through the check below to free it on failure.
    ZipArchive archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error.value));
    if (!archive) {
        return std::unexpected(zip_failure("zip_open_from_source", &error.value, where));
    }
    // The archive owns the source from here on.
    (void)source.release();

    // libzip expects a terminated string, which data() gives here because the constant views a
    // whole string literal. Flags of 0 ask for an exact, case-sensitive match of the full name.
    const zip_int64_t index = zip_name_locate(archive.get(), DOCX_DOCUMENT_ENTRY.data(), 0);
    if (index < 0) {
        return std::unexpected(
            invalid(fmt::format("the archive has no \"{}\"", DOCX_DOCUMENT_ENTRY), where));
    }
    // Declared after `archive` and so destroyed before it: the entry is closed while its archive
    // is still open.
    ZipFile entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!entry) {
        return std::unexpected(zip_failure("zip_fopen_index", zip_get_error(archive.get()), where));
    }
    Result<std::string> text = read_entry(entry.get(), limit_bytes, where);
    // Validated as a whole rather than chunk by chunk, since a multi-byte character may straddle
    // two chunks.
    if (text.has_value() && !utf8::is_valid(*text)) {
        return std::unexpected(
            invalid(fmt::format("\"{}\" is not valid UTF-8", DOCX_DOCUMENT_ENTRY), where));
    }
    return text;
}

}  // namespace

Result<std::string> read_docx_document_xml(const std::filesystem::path& path,
                                           std::uint64_t limit_bytes, Location where) {
    // The "e" is a glibc extension that sets close-on-exec, so a program started by another thread
    // does not inherit the descriptor.
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    OwnedZipError error;
    // Start 0 and length -1 cover the whole file. Once created, the source closes `file` itself,
    // so only the failure branch below may call fclose.
    ZipSource source(zip_source_filep_create(file, 0, -1, &error.value));
    if (!source) {
        std::fclose(file);
        return std::unexpected(zip_failure("zip_source_filep_create", &error.value, where));
    }
    return read_document_part(std::move(source), limit_bytes, where);
}

Result<std::string> read_docx_document_xml_from_memory(std::string_view archive,
                                                       std::uint64_t limit_bytes, Location where) {
    OwnedZipError error;
    // The 0 tells libzip not to free the buffer. The source borrows the caller's bytes, which must
    // stay valid until this function returns.
    ZipSource source(zip_source_buffer_create(archive.data(), archive.size(), 0, &error.value));
    if (!source) {
        return std::unexpected(zip_failure("zip_source_buffer_create", &error.value, where));
    }
    return read_document_part(std::move(source), limit_bytes, where);
}

}  // namespace razuvod::rag::ingest
