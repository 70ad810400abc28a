#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ort/ort_error.hpp"
#include "ort/tensor.hpp"

struct OrtSession;

namespace razuvod::ort {

// ONNX Runtime's graph optimisation levels; Default leaves its own default in place.
enum class GraphOptimization { Default, Disabled, Basic, Extended, Layout, All };

// The session options the system sets; everything else keeps ONNX Runtime's defaults (CPU
// execution, its own thread counts).
struct SessionOptions {
    GraphOptimization graph_optimization = GraphOptimization::Default;
    // Whether the session's threads spin between the parallel parts of a run and after it (ONNX
    // Runtime's default) instead of sleeping: spinning shortens a run's waits, and takes the
    // processor time of one thread per core while the session is otherwise idle.
    bool intra_op_spinning = true;
};

// One named input of a run.
struct SessionInput {
    std::string_view name;
    const Tensor& tensor;
};

// An ONNX Runtime inference session in the process's one environment, with the names of its
// inputs and outputs copied at creation. Move-only. Runs may overlap: ONNX Runtime allows
// concurrent runs of one session.
class Session {
  public:
    // From model bytes in memory; the bytes are read during the call only.
    static OrtResult<Session> from_memory(std::span<const std::byte> model,
                                          const SessionOptions& options = {});
    // From a model file (a model whose weights lie in a separate data file beside it needs this
    // form, so ONNX Runtime can find that file).
    static OrtResult<Session> from_file(const std::filesystem::path& path,
                                        const SessionOptions& options = {});

    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    const std::vector<std::string>& input_names() const noexcept { return input_names_; }
    const std::vector<std::string>& output_names() const noexcept { return output_names_; }

    // The declared shape of the input or output at that position, -1 for a dimension the model
    // leaves open; an error for a position past the end or a value that is not a tensor.
    OrtResult<std::vector<std::int64_t>> input_shape(std::size_t index) const;
    OrtResult<std::vector<std::int64_t>> output_shape(std::size_t index) const;

    // Runs the graph once on the named inputs and returns every output, in the order of
    // output_names().
    OrtResult<std::vector<Tensor>> run(std::span<const SessionInput> inputs) const;
    OrtResult<std::vector<Tensor>> run(std::initializer_list<SessionInput> inputs) const {
        return run(std::span<const SessionInput>(inputs.begin(), inputs.size()));
    }

  private:
    explicit Session(OrtSession* session) noexcept : session_(session) {}
    static OrtResult<Session> adopt(OrtSession* session);

    OrtSession* session_ = nullptr;
    std::vector<std::string> input_names_;
    std::vector<std::string> output_names_;
};

}  // namespace razuvod::ort
