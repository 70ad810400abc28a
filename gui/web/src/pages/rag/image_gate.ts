import type { AIModelType } from "../../generated/bindings";
import type { Ipc } from "../../ipc";

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif"];

// Whether questions may carry images: only for a chosen model that reads them. A failed check
// offers no images, as the send would refuse them.
export async function imagesAllowed(ipc: Ipc, model: AIModelType | null | undefined): Promise<boolean> {
  if (model === null || model === undefined) return false;
  try {
    return (await ipc.invoke("model_is_vision_capable", { modelType: model })) === true;
  } catch {
    return false;
  }
}

const MIME_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif" };

export function imageMimeType(path: string): string {
  const extension = /\.([^./]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";
  return MIME_TYPES[extension] ?? "application/octet-stream";
}

// The address through which the page shows a local file the shell allows: each path segment
// percent-encoded.
export function assetUrl(path: string): string {
  return `asset://localhost${path.split("/").map(encodeURIComponent).join("/")}`;
}
