// The session's input devices, addressed by their position in the order they were added.

#include <limits>
#include <string>

#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "sqlite/statement.hpp"
#include "transcript_data/instance/log_target.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Statement;

// Inverse of audio_device_type_name, found by comparing with the name of each listed type, so the
// spelling is kept in one place. A new type must join this list too, or its stored name reads back
// as Speaker.
AudioDeviceType device_type_from_name(std::string_view name) {
    for (const AudioDeviceType type :
         {AudioDeviceType::Speaker, AudioDeviceType::Microphone, AudioDeviceType::File}) {
        if (audio_device_type_name(type) == name) {
            return type;
        }
    }
    RZ_WARN(TRANSCRIPT_DATA_LOG_TARGET, "Unknown device type: {}. Defaulting to Speaker.", name);
    return AudioDeviceType::Speaker;
}

// SQLite integers are signed 64-bit: a position above 9223372036854775807 would turn negative in
// the cast, so it is refused.
Result<std::int64_t> device_position(std::uint64_t position, Location where) {
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(EngineError::invalid_parameter("audio device id"), where);
    }
    return static_cast<std::int64_t>(position);
}

}  // namespace

std::string_view audio_device_type_name(AudioDeviceType type) {
    switch (type) {
        case AudioDeviceType::Speaker:
            return "Speaker";
        case AudioDeviceType::Microphone:
            return "Microphone";
        case AudioDeviceType::File:
            return "File";
    }
    // Reached only by a value that is none of the enumerators.
    return "Speaker";
}

Result<void> TranscriptInstance::add_audio_device_info(const AudioDeviceInfo& device,
                                                       Location where) {
    // The id is left out, so SQLite gives the row one above the largest, which puts the device
    // last in the id order that positions count in. Its source_path stays NULL until set.
    RZ_TRY_AT(where, conn_.execute("INSERT INTO device_info(name, is_default, device_type) "
                                   "VALUES (?, ?, ?)",
                                   device.name, device.is_default ? 1 : 0,
                                   audio_device_type_name(device.device_type)));
    return {};
}

Result<std::vector<AudioDeviceInfo>> TranscriptInstance::get_audio_devices(Location where) {
    Statement statement = RZ_TRY_AT(
        where,
        conn_.prepare("SELECT name, is_default, device_type FROM device_info ORDER BY id ASC"));
    // Filled in id order, so a device's index here is the position that the source path methods
    // take.
    std::vector<AudioDeviceInfo> devices;
    while (RZ_TRY_AT(where, statement.step())) {
        // Column by column: GCC does not destroy the members already built when an RZ_TRY
        // inside a braced initializer returns.
        AudioDeviceInfo device;
        device.name = RZ_TRY_AT(where, statement.text_at(0));
        device.is_default = RZ_TRY_AT(where, statement.int64_at(1)) != 0;
        device.device_type = device_type_from_name(RZ_TRY_AT(where, statement.text_at(2)));
        devices.push_back(std::move(device));
    }
    return devices;
}

Result<std::optional<std::filesystem::path>> TranscriptInstance::get_audio_device_source_path(
    std::uint64_t position, Location where) {
    // A position is not an id: OFFSET skips that many rows in id order. With the ids 1, 2 and 5,
    // position 2 finds row 5.
    const std::int64_t offset = RZ_TRY(device_position(position, where));
    Statement statement = RZ_TRY_AT(
        where,
        conn_.prepare("SELECT source_path FROM device_info ORDER BY id ASC LIMIT 1 OFFSET ?1"));
    RZ_TRY_AT(where, statement.bind(1, offset));
    // No row means a position past the last device, which is a failure; a NULL path is a device
    // without a source path, which is a plain nullopt.
    if (!RZ_TRY_AT(where, statement.step())) {
        return fail(EngineError::no_device_found(), where);
    }
    if (statement.is_null(0)) {
        return std::nullopt;
    }
    return std::filesystem::path(RZ_TRY_AT(where, statement.text_at(0)));
}

Result<void> TranscriptInstance::set_audio_device_source_path(std::uint64_t position,
                                                              const std::filesystem::path& path,
                                                              Location where) {
    const std::int64_t offset = RZ_TRY(device_position(position, where));
    // The subquery picks the row as get_audio_device_source_path does; past the last device it
    // yields NULL, which no id equals. A path's bytes need not be UTF-8, so they are repaired
    // before being stored as text.
    const int changed = RZ_TRY_AT(
        where,
        conn_.execute("UPDATE device_info SET source_path = ?1 WHERE id = (SELECT id FROM "
                      "device_info ORDER BY id ASC LIMIT 1 OFFSET ?2)",
                      utf8::repaired(path.string(), utf8::IllFormed::MaximalSubpart), offset));
    // SQLite counts a matched row as changed even when the path is the same, so 0 means there is
    // no such device.
    if (changed == 0) {
        return fail(EngineError::no_device_found(), where);
    }
    return {};
}

}  // namespace razuvod::engine
