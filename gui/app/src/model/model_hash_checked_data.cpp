/*
 * Keeps the record of checked model files on disk as encrypted JSON and brings it back. Loading
 * goes from raw bytes through decryption, JSON parsing and read_json into a map; saving runs the
 * chain the other way and ends by replacing the whole file. Editing the map changes memory alone,
 * so a new entry lasts only once save has run. Nothing here takes a lock, so threads sharing a
 * record must hold the mutex kept beside it.
 */
#include "model/model_hash_checked_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error_stack/intake.hpp"
#include "file/file_descriptor.hpp"
#include "file/replacement_file.hpp"
#include "foreign/io_error.hpp"
#include "json/reader.hpp"
#include "json/record_form.hpp"
#include "json/tree.hpp"
#include "log/log.hpp"
#include "model/log_target.hpp"
#include "model/record_cipher.hpp"

namespace razuvod::app::model {
namespace {

namespace fs = std::filesystem;

// One table drives the writer, the reader and the debug text, so changing a key string here
// changes the stored format in both directions.
constexpr auto CHECKED_TIME_FORM = json::record_form<CheckedTime>(
    {.name = "SystemTime", .field_keys = json::RenameRule::None},
    json::field("secs_since_epoch", &CheckedTime::secs_since_epoch),
    json::field("nanos_since_epoch", &CheckedTime::nanos_since_epoch));

constexpr auto FILE_HASH_DATA_FORM = json::record_form<FileHashData>(
    {.name = "FileHashData", .field_keys = json::RenameRule::None},
    json::field("file_path", &FileHashData::file_path), json::field("hash", &FileHashData::hash),
    json::field("checked_date", &FileHashData::checked_date));

constexpr std::string_view CHECKED_DATES_KEY = "checked_dates";
// read_json asks for fields by position in this list: index 0 there means CHECKED_DATES_KEY.
// Inserting a key before it would shift that index.
constexpr std::string_view RECORD_KEYS[] = {CHECKED_DATES_KEY};

// The whole file, or the I/O error of opening or reading it.
Result<std::string> read_whole_file(const fs::path& path, Location where) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    std::string bytes;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        // A signal interrupted the call before it delivered any bytes, so repeating it loses
        // nothing.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
        // Zero marks the end of the file. A short read does not, which is why the loop goes on
        // after any positive count.
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

// The record of a file that exists: decrypted and parsed.
Result<ModelHashCheckedData> decode_record(std::string_view cipher, Location where) {
    // The padding check can pass by chance on wrongly decrypted bytes; the JSON parse and the
    // typed read below then refuse the noise.
    const std::string plain = RZ_TRY_AT(where, decrypt_record(cipher, record_key()));
    const json::Tree tree = RZ_TRY_AT(where, to_error_stack(json::parse(plain)));
    return RZ_TRY_AT(where, to_error_stack(json::read<ModelHashCheckedData>(tree)));
}

}  // namespace

void write_json(json::Writer& writer, const CheckedTime& time) {
    json::write_record<CHECKED_TIME_FORM>(writer, time);
}
json::ReadResult<CheckedTime> read_json(const json::Tree& value, json::As<CheckedTime>) {
    return json::read_record<CHECKED_TIME_FORM>(value);
}
void write_debug(std::string& out, const CheckedTime& time) {
    json::write_record_debug<CHECKED_TIME_FORM>(out, time);
}

void write_json(json::Writer& writer, const FileHashData& data) {
    json::write_record<FILE_HASH_DATA_FORM>(writer, data);
}
json::ReadResult<FileHashData> read_json(const json::Tree& value, json::As<FileHashData>) {
    return json::read_record<FILE_HASH_DATA_FORM>(value);
}
void write_debug(std::string& out, const FileHashData& data) {
    json::write_record_debug<FILE_HASH_DATA_FORM>(out, data);
}

void write_json(json::Writer& writer, const ModelHashCheckedData& record) {
    writer.begin_object().key(CHECKED_DATES_KEY).begin_object();
    // The map iterates in path order, so equal records produce identical text.
    for (const auto& [path, data] : record.checked_dates) {
        writer.key(path);
        write_json(writer, data);
    }
    writer.end_object().end_object();
}

json::ReadResult<ModelHashCheckedData> read_json(const json::Tree& value,
                                                 json::As<ModelHashCheckedData>) {
    const json::RecordFields fields = RZ_TRY(json::record_fields(
        value, "struct ModelHashCheckedData", RECORD_KEYS, json::ArrayForm::Accepted));
    const json::Tree& dates = *RZ_TRY(fields.required(0));
    if (!dates.is_object()) {
        return std::unexpected(json::invalid_type(json::describe_value(dates), "a map"));
    }
    ModelHashCheckedData record;
    for (const auto& [path, data] : dates.items()) {
        // One malformed entry fails the whole record rather than being left out. The map key is
        // taken as it stands and not compared with the file_path inside the entry.
        record.checked_dates.emplace(path, RZ_TRY(json::read<FileHashData>(data)));
    }
    RZ_TRY(fields.finish());
    return record;
}

Result<ModelHashCheckedData> ModelHashCheckedData::load(const fs::path& path, Location where) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return ModelHashCheckedData{};
    }
    const std::string cipher = RZ_TRY_AT(where, read_whole_file(path, where));
    Result<ModelHashCheckedData> record = decode_record(cipher, where);
    // A record that does not decrypt or parse is logged and replaced by an empty one, so the
    // caller can carry on and the next save overwrites the file. Failures from read_whole_file
    // have already left as errors above.
    if (!record) {
        RZ_ERROR(LOG_TARGET, "Failed to load model hash checked data: {}",
                 record.error().debug_string());
        return ModelHashCheckedData{};
    }
    RZ_INFO(LOG_TARGET, "Loaded model hash checked data");
    return record;
}

Result<void> ModelHashCheckedData::save(const ModelHashCheckedData& record, const fs::path& path,
                                        Location where) {
    std::string text;
    json::Writer writer(text);
    write_json(writer, record);
    // Encryption finishes before the file is touched, so a failure here leaves the previous record
    // in place.
    const std::string cipher = RZ_TRY_AT(where, encrypt_record(text, record_key()));
    return replace_file_contents(path, cipher, where);
}

void ModelHashCheckedData::set_checked_date(ModelHashCheckedData& record, FileHashData data) {
    // The key is copied out first because `data`, with its file_path, is moved into the map on the
    // next line.
    std::string key = data.file_path;
    record.checked_dates.insert_or_assign(std::move(key), std::move(data));
}

}  // namespace razuvod::app::model
