#pragma once

// The bodies of the image attachment commands.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Validates the images the user picked and copies them into the pending folder: the records
// in the same order, `storagePath` naming the copies.
CommandResult<List<RagImageAttachment>> rag_image_attachments_prepare(
    List<RagImageAttachment> attachments);
// Removes the prepared copies the records name; other paths are left alone.
CommandResult<Unit> rag_image_attachments_discard(List<RagImageAttachment> attachments);

}  // namespace razuvod::app::commands::bodies
