import type { AudioPipelineStatus } from "../../generated/bindings";

// The statuses of `base` with each of `newer` in place of its device's, in device order.
export function withStatuses(base: readonly AudioPipelineStatus[], newer: readonly AudioPipelineStatus[]): AudioPipelineStatus[] {
  const ids = new Set(newer.map((status) => status.deviceId));
  return [...base.filter((status) => !ids.has(status.deviceId)), ...newer].sort((a, b) => a.deviceId - b.deviceId);
}
