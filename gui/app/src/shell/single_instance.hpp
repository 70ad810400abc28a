#pragma once

#include <filesystem>
#include <optional>

namespace razuvod::app::shell {

// The lock file that marks a running instance: "razuvod/instance.lock" in `runtime_dir`
// (XDG_RUNTIME_DIR), or in the data folder when there is none.
std::filesystem::path instance_lock_path(const std::optional<std::filesystem::path>& runtime_dir,
                                         const std::filesystem::path& data_folder);

// Holds the instance lock for as long as it lives.
class InstanceLock {
  public:
    enum class Outcome {
        Acquired,        // this process is the running instance
        AnotherRunning,  // another process holds the lock: this launch ends with status 0
        Unavailable,     // the lock could not be taken for another reason (logged): start anyway
    };

    explicit InstanceLock(const std::filesystem::path& lock_file);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    Outcome outcome() const { return outcome_; }

  private:
    int fd_ = -1;
    Outcome outcome_;
};

}  // namespace razuvod::app::shell
