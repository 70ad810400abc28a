/*
 * Builds a ZIP file from a list of members, giving control over the Unix mode that each one
 * records. Every member is added and then given its attributes by index, and libzip writes the
 * file when the archive is closed. A failing open, add or close throws, which ends the test that
 * called it.
 */
#pragma once

// Small ZIP archives for the tests, written with libzip.

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace razuvod::app::model::testing {

struct ZipMember {
    std::string name;  // a folder's ends with "/"
    std::string contents{};
    // Unix type and permission bits; none: a member without Unix attributes.
    std::optional<mode_t> mode{};
};

// Writes the members, in order, stored without compression.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open");
    }
    for (const ZipMember& member : members) {
        zip_int64_t index = -1;
        if (member.name.ends_with('/')) {
            index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves ownership with the caller, and libzip reads the bytes only at
            // zip_close, so the members must stay alive and unchanged until then.
            zip_source_t* source =
                zip_source_buffer(archive, member.contents.data(), member.contents.size(), 0);
            index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index >= 0) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE,
                                         0);
            }
        }
        if (index < 0) {
            throw std::runtime_error("zip add " + member.name);
        }
        if (member.mode) {
            // ZIP keeps the Unix mode in the upper 16 bits of the external attributes: S_IFREG |
            // 0644 is 0x81A4 and is stored as 0x81A40000.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(*member.mode) << 16);
        } else {
            // Without this call libzip would record default Unix attributes of its own, and the
            // member would not count as one without a mode.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_DOS, 0);
        }
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error("zip_close");
    }
}

}  // namespace razuvod::app::model::testing
