#pragma once

// The bodies of the model commands that install, verify and remove models, over the built-in
// catalogue and the application data directory. Each fails with AppDataDirectoryNotFound, and
// sends no event, when there is no data directory.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "model/model_hash_checked_data.hpp"

namespace razuvod::app::commands::bodies {

// The catalogue's lists: constant data, no failure.
List<AIModelType> model_get_transcription_variants();
List<AIModelType> model_get_llm_variants();
bool model_is_vision_capable(AIModelType model_type);
// Why the model cannot be downloaded on this machine (the error its download ends with); null
// for a model that can be.
Opt<Text> model_get_download_unavailable_reason(AIModelType model_type);
// The bytes the model's download puts on disk, as the catalogue records them; null when it does
// not record them all.
Opt<U64> model_get_download_size(AIModelType model_type);

// 指定したモデルが利用可能かどうか（インストール済みかどうか）を取得します。
CommandResult<bool> model_is_ai_model_available(AIModelType model_type, AppHandle app_handle);

// 指定したモデルのインストールサイズを取得します。
CommandResult<U64> model_get_ai_model_installed_size(AIModelType model_type, AppHandle app_handle);

// Fetches the model's missing files; null also when the user cancelled.
CommandResult<Unit> model_start_download(AIModelType model_type, AppHandle app_handle);

// 指定したモデルをアンインストールします。
CommandResult<Unit> model_remove_ai_model(AIModelType model_type, AppHandle app_handle);

// 指定したモデルのハッシュチェックを行います。
CommandResult<bool> model_check_ai_model_hash(
    model::ManagedModelHashCheckedData& model_hash_checked_data, AIModelType model_type, bool force,
    AppHandle app_handle);

}  // namespace razuvod::app::commands::bodies
