#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace razuvod::test_support {

// Makes `zone` (a tz database name such as "Europe/Berlin") the local time zone until the end of
// the scope, then restores TZ as it was. tzset() makes localtime_r see each change.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* current = ::getenv("TZ")) {
            saved_ = current;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    ~ScopedTimeZone() {
        saved_ ? ::setenv("TZ", saved_->c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

}  // namespace razuvod::test_support
