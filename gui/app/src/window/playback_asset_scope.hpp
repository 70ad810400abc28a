#pragma once

#include <filesystem>
#include <memory>

#include "shell/asset_scope.hpp"
#include "transcript/paths/playback_scope.hpp"

namespace razuvod::app::shell {

// The playback's way into the window's asset scope: a file entered as an entry of the scope
// matches that one file only. It shares the scope, since a command's task may still run while
// the window shell is destroyed at exit.
class PlaybackAssetScope final : public transcript::PlaybackScope {
  public:
    explicit PlaybackAssetScope(std::shared_ptr<AssetScope> scope) : scope_(std::move(scope)) {}

    Result<void> allow_file(const std::filesystem::path& file) override {
        scope_->allow(file);
        return {};
    }

  private:
    std::shared_ptr<AssetScope> scope_;
};

}  // namespace razuvod::app::shell
