#pragma once

namespace razuvod::app::model {

// Keeps the machine from sleeping while it lives: a logind "sleep:idle" inhibitor lock, held as
// the file descriptor logind hands out and released by closing it. Where there is no system bus
// or no logind, it holds nothing and the download goes on without it.
class KeepAwake {
  public:
    // Asks logind for the lock; never fails.
    static KeepAwake acquire();

    KeepAwake() = default;
    KeepAwake(KeepAwake&& other) noexcept;
    KeepAwake& operator=(KeepAwake&& other) noexcept;
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    ~KeepAwake();

    bool held() const { return fd_ >= 0; }

  private:
    explicit KeepAwake(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace razuvod::app::model
