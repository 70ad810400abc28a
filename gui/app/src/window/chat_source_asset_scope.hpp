#pragma once

#include <filesystem>
#include <memory>

#include "rag_chat/chats/chat_source_scope.hpp"
#include "shell/asset_scope.hpp"

namespace razuvod::app::shell {

// The chat's way into the window's asset scope: a folder source enters as a document entry,
// which serves only the documents below it, and a file as an entry matching that file alone.
// It shares the scope, since a command's task may still run while the window shell is
// destroyed at exit.
class ChatSourceAssetScope final : public rag_chat::chats::ChatSourceScope {
  public:
    explicit ChatSourceAssetScope(std::shared_ptr<AssetScope> scope) : scope_(std::move(scope)) {}

    Result<void> allow_documents(const std::filesystem::path& folder) override {
        scope_->allow_documents(folder);
        return {};
    }
    Result<void> allow_file(const std::filesystem::path& file) override {
        scope_->allow(file);
        return {};
    }

  private:
    std::shared_ptr<AssetScope> scope_;
};

}  // namespace razuvod::app::shell
