#pragma once

// The record of successful model-file checks and its file "model_hash_checked_data.bin": the
// AES-256-CBC ciphertext of the record's compact JSON, under the fixed key of
// model/record_cipher.hpp.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"

namespace razuvod::app::model {

// The record file's name in the application data directory.
inline constexpr std::string_view MODEL_HASH_CHECKED_DATA_FILE = "model_hash_checked_data.bin";

// A point in time counted from 1970-01-01 00:00:00 UTC.
struct CheckedTime {
    std::uint64_t secs_since_epoch = 0;
    std::uint32_t nanos_since_epoch = 0;

    auto operator<=>(const CheckedTime&) const = default;
};
// {"secs_since_epoch","nanos_since_epoch"}
void write_json(json::Writer& writer, const CheckedTime& time);
json::ReadResult<CheckedTime> read_json(const json::Tree& value, json::As<CheckedTime>);
void write_debug(std::string& out, const CheckedTime& time);

// One successful check of one file.
struct FileHashData {
    // The file's canonical absolute path, ill-formed UTF-8 replaced.
    std::string file_path;
    // The digest computed at the check, lower-case hexadecimal.
    std::string hash;
    // The file's modification time read at the check.
    CheckedTime checked_date;

    bool operator==(const FileHashData&) const = default;
};
// {"file_path","hash","checked_date"}
void write_json(json::Writer& writer, const FileHashData& data);
json::ReadResult<FileHashData> read_json(const json::Tree& value, json::As<FileHashData>);
void write_debug(std::string& out, const FileHashData& data);

// Every successful check, one entry per file path ever verified.
struct ModelHashCheckedData {
    // Keyed by the entry's file_path.
    std::map<std::string, FileHashData> checked_dates;

    bool operator==(const ModelHashCheckedData&) const = default;

    // The record in the file: empty when the file does not exist (nothing logged); the I/O
    // error when it exists but cannot be opened; empty with an error log line when it cannot
    // be read, decrypted or parsed.
    static Result<ModelHashCheckedData> load(const std::filesystem::path& path,
                                             Location where = std::source_location::current());
    // Replaces the file with the whole record (written beside it, then renamed over it).
    static Result<void> save(const ModelHashCheckedData& record, const std::filesystem::path& path,
                             Location where = std::source_location::current());
    // Stores `data` under its file_path, replacing an earlier entry for that path.
    static void set_checked_date(ModelHashCheckedData& record, FileHashData data);
};
// {"checked_dates":{...}}
void write_json(json::Writer& writer, const ModelHashCheckedData& record);
json::ReadResult<ModelHashCheckedData> read_json(const json::Tree& value,
                                                 json::As<ModelHashCheckedData>);

// The record as the application keeps it: one holder at a time. A check holds the lock for one
// file, from the lookup to the save, and the clean-up from its first removal to its save.
struct ManagedModelHashCheckedData {
    std::mutex lock;
    ModelHashCheckedData record;  // guarded by lock
};

}  // namespace razuvod::app::model
