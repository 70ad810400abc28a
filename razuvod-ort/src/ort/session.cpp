/*
 * Creates ONNX Runtime sessions from memory or a file and runs them on named tensors. Both
 * factories go through create_session, differing only in the creation call they pass, and then
 * through adopt, which takes ownership and reads the input and output names once. Those names
 * serve for the session's life: run() requests the outputs in that order, and the shape look-ups
 * use their number as the bound. RZ_TRY leaves the function on an error, so what must be released
 * sits in a guard or owning object before the next step that can fail.
 */
#include "ort/session.hpp"

#include <onnxruntime_session_options_config_keys.h>

#include <string>
#include <utility>

#include "error_stack/result.hpp"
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
        // Default never gets here from create(), which skips the call for it and so leaves ONNX
        // Runtime's own level in force.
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

    // The guard owns the options as soon as they exist, so a setting that fails later leaks
    // nothing. The returned pointer is borrowed and ends with the guard.
    OrtResult<OrtSessionOptions*> create(const SessionOptions& options) {
        RZ_TRY(detail::check(api_, api_.CreateSessionOptions(&options_)));
        if (options.graph_optimization != GraphOptimization::Default) {
            RZ_TRY(detail::check(api_, api_.SetSessionGraphOptimizationLevel(
                                           options_, level_of(options.graph_optimization))));
        }
        // ONNX Runtime lets its threads spin by default, so only switching it off needs an entry.
        // Entries are strings, and "0" means off.
        if (!options.intra_op_spinning) {
            RZ_TRY(detail::check(api_,
                                 api_.AddSessionConfigEntry(
                                     options_, kOrtSessionOptionsConfigAllowIntraOpSpinning, "0")));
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
    // Must come before the line below: the environment exists only if the API table does, so api()
    // can then be dereferenced without a check.
    OrtEnv* env = RZ_TRY(detail::environment());
    const OrtApi& api = **detail::api();
    // Releasing the options on return is fine because a session keeps its own copy of them.
    OptionsGuard guard(api);
    OrtSessionOptions* session_options = RZ_TRY(guard.create(options));
    OrtSession* session = nullptr;
    RZ_TRY(detail::check(api, create(api, env, session_options, &session)));
    return session;
}

using NameGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**);
using CountGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t*);

// The two getters choose between inputs and outputs; the walk is the same. If one name fails, the
// names read so far are dropped and the error is returned.
OrtResult<std::vector<std::string>> read_names(const OrtApi& api, const OrtSession* session,
                                               CountGetter count_of, NameGetter name_of) {
    OrtAllocator* allocator = nullptr;
    // This allocator belongs to ONNX Runtime and is not released here.
    RZ_TRY(detail::check(api, api.GetAllocatorWithDefaultOptions(&allocator)));
    std::size_t count = 0;
    RZ_TRY(detail::check(api, count_of(session, &count)));
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        RZ_TRY(detail::check(api, name_of(session, i, allocator, &name)));
        // Copies the name, since the buffer goes back to the allocator next.
        names.emplace_back(name);
        // Freeing a name the allocator gave cannot fail in a way the caller could act on.
        static_cast<void>(detail::check(api, api.AllocatorFree(allocator, name)));
    }
    return names;
}

using TypeInfoGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtTypeInfo**);

// Releases the type information when the shape has been read.
class TypeInfoGuard {
  public:
    explicit TypeInfoGuard(const OrtApi& api) : api_(api) {}
    ~TypeInfoGuard() {
        if (info != nullptr) {
            api_.ReleaseTypeInfo(info);
        }
    }
    TypeInfoGuard(const TypeInfoGuard&) = delete;
    TypeInfoGuard& operator=(const TypeInfoGuard&) = delete;

    // Open to the caller so that a getter can write the pointer straight into the guard.
    OrtTypeInfo* info = nullptr;

  private:
    const OrtApi& api_;
};

OrtResult<std::vector<std::int64_t>> read_shape(const OrtSession* session, std::size_t index,
                                                std::size_t count, TypeInfoGetter type_info_of) {
    // With two inputs, index 2 stops here with "no value at position 2 of 2".
    if (index >= count) {
        return std::unexpected(detail::invalid_argument(
            "no value at position " + std::to_string(index) + " of " + std::to_string(count)));
    }
    const OrtApi& api = **detail::api();
    TypeInfoGuard guard(api);
    RZ_TRY(detail::check(api, type_info_of(session, index, &guard.info)));
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // The result points into guard.info: it is not released by itself and must not outlive the
    // guard.
    RZ_TRY(detail::check(api, api.CastTypeInfoToTensorInfo(guard.info, &tensor)));
    // A type that is not a tensor, such as a sequence, gives null with a success status, so
    // check() alone would not notice it.
    if (tensor == nullptr) {
        return std::unexpected(detail::invalid_argument(
            "the value at position " + std::to_string(index) + " is not a tensor"));
    }
    std::size_t rank = 0;
    RZ_TRY(detail::check(api, api.GetDimensionsCount(tensor, &rank)));
    // GetDimensions fills storage the caller provides. A scalar has rank 0 and gives an empty
    // shape; a dimension the model leaves open reads as -1.
    std::vector<std::int64_t> shape(rank);
    RZ_TRY(detail::check(api, api.GetDimensions(tensor, shape.data(), rank)));
    return shape;
}

}  // namespace

OrtResult<std::vector<std::int64_t>> Session::input_shape(std::size_t index) const {
    // No check of api() is needed in the members: a session can only have been created with a
    // working table.
    return read_shape(session_, index, input_names_.size(),
                      (*detail::api())->SessionGetInputTypeInfo);
}

OrtResult<std::vector<std::int64_t>> Session::output_shape(std::size_t index) const {
    return read_shape(session_, index, output_names_.size(),
                      (*detail::api())->SessionGetOutputTypeInfo);
}

OrtResult<Session> Session::from_memory(std::span<const std::byte> model,
                                        const SessionOptions& options) {
    OrtSession* session = RZ_TRY(create_session(options, [&](const OrtApi& api, OrtEnv* env,
                                                             OrtSessionOptions* session_options,
                                                             OrtSession** out) {
        return api.CreateSessionFromArray(env, model.data(), model.size(), session_options, out);
    }));
    return adopt(session);
}

OrtResult<Session> Session::from_file(const std::filesystem::path& path,
                                      const SessionOptions& options) {
    OrtSession* session =
        RZ_TRY(create_session(options, [&](const OrtApi& api, OrtEnv* env,
                                           OrtSessionOptions* session_options, OrtSession** out) {
            return api.CreateSession(env, path.c_str(), session_options, out);
        }));
    return adopt(session);
}

OrtResult<Session> Session::adopt(OrtSession* raw) {
    // Ownership is taken first, so that a failure to read the names releases the session through
    // the destructor.
    Session session(raw);
    const OrtApi& api = **detail::api();
    session.input_names_ =
        RZ_TRY(read_names(api, raw, api.SessionGetInputCount, api.SessionGetInputName));
    session.output_names_ =
        RZ_TRY(read_names(api, raw, api.SessionGetOutputCount, api.SessionGetOutputName));
    return session;
}

// The source is left with a null pointer, so its destructor releases nothing and the session is
// released once.
Session::Session(Session&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      input_names_(std::move(other.input_names_)),
      output_names_(std::move(other.output_names_)) {}

Session& Session::operator=(Session&& other) noexcept {
    // Without this test, assigning a session to itself would move it into the local below and
    // release it.
    if (this != &other) {
        // Takes over the session held so far and releases it at the end of the block.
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
    // Runs parallel to the names: entry i of each describes the same input.
    std::vector<const OrtValue*> input_values;
    input_names.reserve(inputs.size());
    for (const SessionInput& input : inputs) {
        input_names.emplace_back(input.name);
        input_values.push_back(input.tensor.value_);
    }
    // Pointers are taken only once all names are in place. A vector that grows moves its strings,
    // and a short string keeps its characters inside the object, so earlier pointers would dangle.
    for (const std::string& name : input_names) {
        input_name_pointers.push_back(name.c_str());
    }
    std::vector<const char*> output_name_pointers;
    for (const std::string& name : output_names_) {
        output_name_pointers.push_back(name.c_str());
    }
    // A null entry asks ONNX Runtime to allocate that output itself.
    std::vector<OrtValue*> output_values(output_names_.size(), nullptr);

    // The outcome is kept rather than returned at once, so that values already handed out are
    // taken over first.
    OrtResult<void> ran = detail::check(
        api, api.Run(session_, nullptr, input_name_pointers.data(), input_values.data(),
                     input_values.size(), output_name_pointers.data(), output_name_pointers.size(),
                     output_values.data()));

    // Every value ONNX Runtime handed out is owned from here on, on success and failure alike.
    std::vector<Tensor> outputs;
    // Starts as success and keeps the first failure only; the loop goes on so that later values
    // are still taken over.
    OrtResult<void> adopted;
    for (OrtValue* value : output_values) {
        // A slot may still be null, as after a failed run, and then there is nothing to own.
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
    // The run's own error takes precedence over an adoption error, and on either one the collected
    // tensors are dropped with the vector.
    RZ_TRY(std::move(ran));
    RZ_TRY(std::move(adopted));
    return outputs;
}

}  // namespace razuvod::ort
