/*
 * Connects the commands for preparing and discarding unsent images to the image storage. Preparing
 * yields records that point at copies in the pending folder, and discarding takes such records
 * back, using nothing but their storage paths.
 */
#include "rag_chat/attachments/image/image_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "error/process_result.hpp"
#include "rag_chat/attachments/image/image_storage.hpp"

namespace razuvod::app::commands::bodies {

namespace image = rag_chat::attachments::image;

CommandResult<List<RagImageAttachment>> rag_image_attachments_prepare(
    List<RagImageAttachment> attachments) {
    return process_result_async([&] {
        return image::copy_image_attachments(std::string(image::PENDING_FOLDER),
                                             std::move(attachments));
    });
}

CommandResult<Unit> rag_image_attachments_discard(List<RagImageAttachment> attachments) {
    return process_result_async([&]() -> Result<Unit> {
        // The removal works on paths alone, so each path is moved out of its record, which is not
        // read again.
        std::vector<std::string> paths;
        for (RagImageAttachment& attachment : attachments) {
            paths.push_back(std::move(attachment.storage_path));
        }
        RZ_TRY(image::cleanup_pending_images(std::move(paths)));
        return Unit{};
    });
}

}  // namespace razuvod::app::commands::bodies
