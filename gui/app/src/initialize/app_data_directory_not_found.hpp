#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::app {

// The user has no application-data folder (neither $XDG_DATA_HOME nor $HOME is set).
// Text "App data directory not found"; debug form "AppDataDirectoryNotFound".
class AppDataDirectoryNotFound final : public ErrorObject {
  public:
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;
};

}  // namespace razuvod::app
