#pragma once

#include <filesystem>

#include "shell/asset_scope.hpp"
#include "transcript/paths/playback_scope.hpp"

namespace razuvod::app::shell {

// The playback's way into the window's asset scope: a file entered as an entry of the scope
// matches that one file only.
class PlaybackAssetScope final : public transcript::PlaybackScope {
  public:
    explicit PlaybackAssetScope(AssetScope& scope) : scope_(scope) {}

    Result<void> allow_file(const std::filesystem::path& file) override {
        scope_.allow(file);
        return {};
    }

  private:
    AssetScope& scope_;
};

}  // namespace razuvod::app::shell
