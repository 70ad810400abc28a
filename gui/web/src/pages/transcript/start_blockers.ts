// Why 開始 cannot start a recording yet, each with the place where it is mended. A part still
// being read (undefined) blocks nothing yet: it is not known to be missing.
export type StartBlocker = "model" | "input" | "folder";

export interface StartReadiness {
  // Whether a model (or the online recogniser) is chosen; undefined while the models are read.
  modelChosen: boolean | undefined;
  // Whether a device with an output or an audio file is chosen; undefined while devices are read.
  inputChosen: boolean | undefined;
  folderChosen: boolean | undefined;
}

export function startBlockers(readiness: StartReadiness): StartBlocker[] {
  const blockers: StartBlocker[] = [];
  if (readiness.modelChosen === false) blockers.push("model");
  if (readiness.inputChosen === false) blockers.push("input");
  if (readiness.folderChosen === false) blockers.push("folder");
  return blockers;
}
