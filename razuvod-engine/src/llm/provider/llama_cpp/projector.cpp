/*
 * Loads the multimodal projector into a shared slot and turns encoded image bytes into input
 * chunks for it. The loader fills the slot under its mutex, and tokenize_image_part works on a
 * projector pointer that its caller provides. mtmd's C objects are put into owning handles as soon
 * as they are created, so early returns free them.
 */
#include "llm/provider/llama_cpp/projector.hpp"

#include <mtmd-helper.h>

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "llm/provider/llama_cpp/log_target.hpp"
#include "log/log.hpp"
#include "runtime/processors.hpp"

namespace razuvod::engine::llm {

namespace {

struct BitmapFree {
    void operator()(mtmd_bitmap* bitmap) const { mtmd_bitmap_free(bitmap); }
};

}  // namespace

void ProjectorError::write_text(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "multimodal projector failed to {} (code {})",
                   operation_, code_);
}

void ProjectorError::write_debug(std::string& out) const {
    out += "ProjectorError { operation: ";
    write_quoted(out, operation_);
    fmt::format_to(std::back_inserter(out), ", code: {} }}", code_);
}

Result<void> load_mmproj_file(const LlamaCppConfig& config, ProjectorSlot& slot,
                              const llama_model* model) {
    {
        // Covers only the check; the lock is not held while the file loads, so other users of the
        // slot need not wait for that.
        const std::scoped_lock lock(slot.mutex);
        if (slot.context) {
            return {};
        }
    }
    // A configuration without a projector is a success that leaves the slot empty.
    if (!config.mmproj_path) {
        return {};
    }
    RZ_INFO(LLAMA_CPP_LOG_TARGET, "Initializing MtmdContext with mmproj file");
    mtmd_context_params params = mtmd_context_params_default();
    params.use_gpu = true;
    params.print_timings = true;
    // Half of the logical processors but at least one: 16 give 8, and 1 gives 0, which is raised
    // to 1.
    params.n_threads = std::max(static_cast<int>(rt::logical_processors() / 2), 1);
    params.media_marker = mtmd_default_marker();
    MtmdContext context(mtmd_init_from_file(config.mmproj_path->c_str(), model, params));
    if (!context) {
        return fail(ProjectorError("load the projector file"));
    }
    const std::scoped_lock lock(slot.mutex);
    slot.context = std::move(context);
    return {};
}

Result<InputChunks> tokenize_image_part(mtmd_context* projector,
                                        std::span<const std::uint8_t> image) {
    const mtmd_helper_bitmap_wrapper wrapper = mtmd_helper_bitmap_init_from_buf(
        projector, image.data(), image.size(), false, mtmd_helper_init_opt_default());
    // The helper can return a video context beside the bitmap; only the bitmap is used here, so
    // the other is freed at once.
    if (wrapper.video_ctx != nullptr) {
        mtmd_helper_video_free(wrapper.video_ctx);
    }
    // Owns the bitmap from here on, so it is freed on the error returns as well as after
    // tokenizing.
    const std::unique_ptr<mtmd_bitmap, BitmapFree> bitmap(wrapper.bitmap);
    if (!bitmap) {
        return fail(ProjectorError("read the image"));
    }
    const char* marker = mtmd_default_marker();
    // The text is the marker alone. mtmd_tokenize puts a bitmap in place of each marker and needs
    // as many bitmaps as markers, here one of each.
    const mtmd_input_text text{marker, std::char_traits<char>::length(marker), true, true};
    InputChunks chunks(mtmd_input_chunks_init());
    if (!chunks) {
        return fail(ProjectorError("allocate input chunks"));
    }
    const mtmd_bitmap* bitmaps[] = {bitmap.get()};
    const std::int32_t code = mtmd_tokenize(projector, chunks.get(), &text, bitmaps, 1);
    if (code != 0) {
        return fail(ProjectorError("tokenize the image", code));
    }
    return chunks;
}

}  // namespace razuvod::engine::llm
