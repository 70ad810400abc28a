#include "llm/provider/llama_cpp/llama_impl.hpp"

#include <filesystem>
#include <system_error>

#include "ggml_util/ggml_lock.hpp"
#include "llm/provider/llama_cpp/prompt.hpp"
#include "llm/provider/llama_cpp/tokenize.hpp"
#include "log/log.hpp"

namespace razuvod::engine::llm {

namespace {

constexpr std::string_view TARGET = "razuvod_engine::llm::provider::llama_cpp";

}  // namespace

LlamaCppImpl::LlamaCppImpl(LlamaCppConfig config, OptimalParameters optimal,
                           std::shared_ptr<llama_model> model)
    : config_(std::move(config)),
      optimal_(optimal),
      model_(std::move(model)),
      rope_type_(llama_model_rope_type(model_.get())) {}

Result<std::unique_ptr<LlamaCppImpl>> LlamaCppImpl::create(LlamaCppConfig config) {
    const auto [model_params, device] = create_model_params(config);
    const OptimalParameters optimal = RZ_TRY(determine_optimal_parameters(config, device));
    llama::Model model;
    {
        const GgmlWorkSection section(GgmlWorkSection::Kind::RealWork);
        model = RZ_TRY(llama::load_model(config.model_path, model_params));
    }
    if (config.mmproj_path) {
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::status(*config.mmproj_path, error);
        if (error || !std::filesystem::exists(status)) {
            RZ_WARN(TARGET, "mmproj file specified but not found: {}",
                    config.mmproj_path->filename().string());
        }
    }
    std::shared_ptr<llama_model> shared(model.release(), llama::ModelFree{});
    return std::unique_ptr<LlamaCppImpl>(
        new LlamaCppImpl(std::move(config), optimal, std::move(shared)));
}

Result<std::size_t> LlamaCppImpl::get_token_length(std::string_view text) const {
    return RZ_TRY(tokenize_text(model_.get(), text, true)).size();
}

Result<std::size_t> LlamaCppImpl::token_length_with_message(std::span<const Message> messages,
                                                            std::string_view system,
                                                            bool thinking) const {
    const PromptParts conversation = RZ_TRY(prompt(config_.parameter, messages, thinking));
    return count_characters(conversation) +
           count_characters(system_prompt(config_.parameter, system, thinking));
}

}  // namespace razuvod::engine::llm
