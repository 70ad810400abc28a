#include "ort/session.hpp"

#include <utility>

#include "ort/ort_api.hpp"

namespace razuvod::ort {

namespace {

GraphOptimizationLevel level_of(GraphOptimization optimization) {
    switch (optimization) {
        case GraphOptimization::Disabled:
            return ORT_DISABLE_ALL;
        case GraphOptimization::Basic:
            return ORT_ENABLE_BASIC;
        case GraphOptimization::Extended:
            return ORT_ENABLE_EXTENDED;
        case GraphOptimization::Layout:
            return ORT_ENABLE_LAYOUT;
        case GraphOptimization::All:
        case GraphOptimization::Default:
            break;
    }
    return ORT_ENABLE_ALL;
}

// Options released when the creation is done, whatever its outcome.
class OptionsGuard {
  public:
    explicit OptionsGuard(const OrtApi& api) : api_(api) {}
    ~OptionsGuard() {
        if (options_ != nullptr) {
            api_.ReleaseSessionOptions(options_);
        }
    }
    OptionsGuard(const OptionsGuard&) = delete;
    OptionsGuard& operator=(const OptionsGuard&) = delete;

    OrtResult<OrtSessionOptions*> create(const SessionOptions& options) {
        if (auto made = detail::check(api_, api_.CreateSessionOptions(&options_)); !made) {
            return std::unexpected(std::move(made).error());
        }
        if (options.graph_optimization != GraphOptimization::Default) {
            auto set = detail::check(api_, api_.SetSessionGraphOptimizationLevel(
                                               options_, level_of(options.graph_optimization)));
            if (!set) {
                return std::unexpected(std::move(set).error());
            }
        }
        return options_;
    }

  private:
    const OrtApi& api_;
    OrtSessionOptions* options_ = nullptr;
};

// Creates a session with create(env, options, &session).
template <class Create>
OrtResult<OrtSession*> create_session(const SessionOptions& options, Create&& create) {
    OrtResult<OrtEnv*> env = detail::environment();
    if (!env) {
        return std::unexpected(std::move(env).error());
    }
    const OrtApi& api = **detail::api();
    OptionsGuard guard(api);
    OrtResult<OrtSessionOptions*> session_options = guard.create(options);
    if (!session_options) {
        return std::unexpected(std::move(session_options).error());
    }
    OrtSession* session = nullptr;
    if (auto made = detail::check(api, create(api, *env, *session_options, &session)); !made) {
        return std::unexpected(std::move(made).error());
    }
    return session;
}

using NameGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**);
using CountGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t*);

OrtResult<std::vector<std::string>> read_names(const OrtApi& api, const OrtSession* session,
                                               CountGetter count_of, NameGetter name_of) {
    OrtAllocator* allocator = nullptr;
    if (auto got = detail::check(api, api.GetAllocatorWithDefaultOptions(&allocator)); !got) {
        return std::unexpected(std::move(got).error());
    }
    std::size_t count = 0;
    if (auto got = detail::check(api, count_of(session, &count)); !got) {
        return std::unexpected(std::move(got).error());
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto got = detail::check(api, name_of(session, i, allocator, &name)); !got) {
            return std::unexpected(std::move(got).error());
        }
        names.emplace_back(name);
        // Freeing a name the allocator gave cannot fail in a way the caller could act on.
        static_cast<void>(detail::check(api, api.AllocatorFree(allocator, name)));
    }
    return names;
}

}  // namespace

OrtResult<Session> Session::from_memory(std::span<const std::byte> model,
                                        const SessionOptions& options) {
    OrtResult<OrtSession*> session = create_session(options, [&](const OrtApi& api, OrtEnv* env,
                                                                 OrtSessionOptions* session_options,
                                                                 OrtSession** out) {
        return api.CreateSessionFromArray(env, model.data(), model.size(), session_options, out);
    });
    if (!session) {
        return std::unexpected(std::move(session).error());
    }
    return adopt(*session);
}

OrtResult<Session> Session::from_file(const std::filesystem::path& path,
                                      const SessionOptions& options) {
    OrtResult<OrtSession*> session = create_session(
        options,
        [&](const OrtApi& api, OrtEnv* env, OrtSessionOptions* session_options, OrtSession** out) {
            return api.CreateSession(env, path.c_str(), session_options, out);
        });
    if (!session) {
        return std::unexpected(std::move(session).error());
    }
    return adopt(*session);
}

OrtResult<Session> Session::adopt(OrtSession* raw) {
    Session session(raw);
    const OrtApi& api = **detail::api();
    OrtResult<std::vector<std::string>> inputs =
        read_names(api, raw, api.SessionGetInputCount, api.SessionGetInputName);
    if (!inputs) {
        return std::unexpected(std::move(inputs).error());
    }
    OrtResult<std::vector<std::string>> outputs =
        read_names(api, raw, api.SessionGetOutputCount, api.SessionGetOutputName);
    if (!outputs) {
        return std::unexpected(std::move(outputs).error());
    }
    session.input_names_ = *std::move(inputs);
    session.output_names_ = *std::move(outputs);
    return session;
}

Session::Session(Session&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      input_names_(std::move(other.input_names_)),
      output_names_(std::move(other.output_names_)) {}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        Session old(std::move(*this));
        session_ = std::exchange(other.session_, nullptr);
        input_names_ = std::move(other.input_names_);
        output_names_ = std::move(other.output_names_);
    }
    return *this;
}

Session::~Session() {
    if (session_ != nullptr) {
        (*detail::api())->ReleaseSession(session_);
    }
}

OrtResult<std::vector<Tensor>> Session::run(std::span<const SessionInput> inputs) const {
    const OrtApi& api = **detail::api();
    // ONNX Runtime takes NUL-terminated names.
    std::vector<std::string> input_names;
    std::vector<const char*> input_name_pointers;
    std::vector<const OrtValue*> input_values;
    input_names.reserve(inputs.size());
    for (const SessionInput& input : inputs) {
        input_names.emplace_back(input.name);
        input_values.push_back(input.tensor.value_);
    }
    for (const std::string& name : input_names) {
        input_name_pointers.push_back(name.c_str());
    }
    std::vector<const char*> output_name_pointers;
    for (const std::string& name : output_names_) {
        output_name_pointers.push_back(name.c_str());
    }
    std::vector<OrtValue*> output_values(output_names_.size(), nullptr);

    OrtResult<void> ran = detail::check(
        api, api.Run(session_, nullptr, input_name_pointers.data(), input_values.data(),
                     input_values.size(), output_name_pointers.data(), output_name_pointers.size(),
                     output_values.data()));

    // Every value ONNX Runtime handed out is owned from here on, on success and failure alike.
    std::vector<Tensor> outputs;
    OrtResult<void> adopted;
    for (OrtValue* value : output_values) {
        if (value == nullptr) {
            continue;
        }
        OrtResult<Tensor> tensor = Tensor::adopt(value);
        if (!tensor) {
            if (adopted) {
                adopted = std::unexpected(std::move(tensor).error());
            }
            continue;
        }
        outputs.push_back(*std::move(tensor));
    }
    if (!ran) {
        return std::unexpected(std::move(ran).error());
    }
    if (!adopted) {
        return std::unexpected(std::move(adopted).error());
    }
    return outputs;
}

}  // namespace razuvod::ort
