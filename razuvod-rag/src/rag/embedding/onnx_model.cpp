/*
 * Loads an ONNX model with its tokenizer and runs the model on framed token rows. Loading works
 * from files or from bytes in memory, and both ways end in the same shared, read-only parts. The
 * remaining functions serve the callers around a run: one tells whether the inputs accept varying
 * sizes, one feeds the rows in, and two pick the first output out of the result.
 */
#include "rag/embedding/onnx_model.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "error_stack/intake.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {
namespace {

const ort::SessionOptions SESSION_OPTIONS{ort::GraphOptimization::Layout};
constexpr std::string_view IDS_INPUT = "input_ids";
constexpr std::string_view MASK_INPUT = "attention_mask";

// Both loaders pass through here, so a session from a file and one from memory share the same
// error conversion and the same ownership: a const session behind a shared pointer.
Result<std::shared_ptr<const ort::Session>> shared(ort::OrtResult<ort::Session>&& session,
                                                   Location where) {
    if (!session) {
        return std::unexpected(to_error_stack(std::move(session).error(), where));
    }
    return std::make_shared<const ort::Session>(*std::move(session));
}

}  // namespace

Result<std::shared_ptr<const ort::Session>> load_onnx_session(std::span<const std::byte> model,
                                                              Location where) {
    return shared(ort::Session::from_memory(model, SESSION_OPTIONS), where);
}

Result<std::shared_ptr<const ort::Session>> load_onnx_session(const std::filesystem::path& path,
                                                              Location where) {
    return shared(ort::Session::from_file(path, SESSION_OPTIONS), where);
}

Result<OnnxModelParts> load_model_parts(const std::filesystem::path& onnx_path,
                                        const std::filesystem::path& sp_model_path,
                                        Location where) {
    // The tokenizer is loaded first, so when it fails no session is created.
    auto tokenizer = RZ_TRY_AT(where, SentencePieceTokenizer::from_file(sp_model_path, where));
    auto session = RZ_TRY_AT(where, load_onnx_session(onnx_path, where));
    return OnnxModelParts{std::make_shared<const SentencePieceTokenizer>(std::move(tokenizer)),
                          std::move(session), onnx_path.string()};
}

Result<OnnxModelParts> load_model_parts(std::span<const std::byte> onnx_model,
                                        std::span<const std::byte> sp_model, Location where) {
    auto tokenizer = RZ_TRY_AT(where, SentencePieceTokenizer::from_bytes(sp_model, where));
    auto session = RZ_TRY_AT(where, load_onnx_session(onnx_model, where));
    // The model file name stays empty here, which is how model_name() recognizes a model given in
    // memory.
    return OnnxModelParts{std::make_shared<const SentencePieceTokenizer>(std::move(tokenizer)),
                          std::move(session),
                          {}};
}

std::string model_name(const OnnxModelParts& parts) {
    return parts.model_file.empty() ? std::string("(model given in memory)") : parts.model_file;
}

bool has_open_input_shapes(const ort::Session& session) {
    for (std::size_t i = 0; i < session.input_names().size(); ++i) {
        const ort::OrtResult<std::vector<std::int64_t>> shape = session.input_shape(i);
        // A negative dimension is an open one. Shapes of [-1, -1] on every input count as open,
        // while a single [-1, 512] makes the whole model count as fixed, and so does a shape that
        // cannot be read.
        if (!shape || !std::ranges::all_of(*shape, [](std::int64_t d) { return d < 0; })) {
            return false;
        }
    }
    // The loop passes trivially when there are no inputs, so a session without any is reported as
    // not open.
    return !session.input_names().empty();
}

Result<std::vector<ort::Tensor>> run_on_rows(const ort::Session& session, const TokenRows& rows,
                                             Location where) {
    // Ids and mask share this shape, one line per row: 4 rows of 16 positions give [4, 16] and
    // need 64 values in each.
    const std::int64_t shape[] = {static_cast<std::int64_t>(rows.rows()),
                                  static_cast<std::int64_t>(rows.length())};
    const ort::Tensor ids =
        RZ_TRY_AT(where, to_error_stack(ort::Tensor::from_i64(rows.ids(), shape), where));
    const ort::Tensor mask =
        RZ_TRY_AT(where, to_error_stack(ort::Tensor::from_i64(rows.mask(), shape), where));
    std::vector<ort::SessionInput> inputs = {{IDS_INPUT, ids}, {MASK_INPUT, mask}};
    std::optional<ort::Tensor> zeros;
    // Any further input the model declares is filled with zeros in the shape of the ids. The
    // tensor is built at the first such input and reused for the rest, so a model with just ids
    // and mask never pays for it.
    for (const std::string& name : session.input_names()) {
        if (name == IDS_INPUT || name == MASK_INPUT) {
            continue;
        }
        if (!zeros) {
            const std::vector<std::int64_t> values(rows.ids().size(), 0);
            zeros.emplace(
                RZ_TRY_AT(where, to_error_stack(ort::Tensor::from_i64(values, shape), where)));
        }
        inputs.push_back({name, *zeros});
    }
    return to_error_stack(session.run(inputs), where);
}

// The result refers to an element of `outputs`, so the caller must keep that vector alive and
// unchanged while using it.
Result<std::reference_wrapper<const ort::Tensor>> first_output(
    const std::vector<ort::Tensor>& outputs, Location where) {
    if (outputs.empty()) {
        return fail(RagError::onnx_runtime("The model gave no output"), where);
    }
    return std::cref(outputs.front());
}

// The span owns no values, so `outputs` has to outlive it. A missing output and a failure to view
// the values as floats both come back as errors.
Result<std::span<const float>> first_f32_output(const std::vector<ort::Tensor>& outputs,
                                                Location where) {
    const ort::Tensor& output = RZ_TRY_AT(where, first_output(outputs, where));
    return to_error_stack(output.f32_values(), where);
}

}  // namespace razuvod::rag
