import type { CommandError } from "./generated/bindings";
import { argumentsRefused, causeSentences, commandErrorKinds, engineErrorKinds, unknownErrorKind } from "./i18n/error_kinds";

// What a failure tells the user: a Japanese sentence for its kind (none when the back end's text
// is itself written for the user) and the back end's own text, unchanged, as the detail.
export interface ErrorParts {
  sentence: string | null;
  detail: string;
}

// The sentences that say only that something failed, which a known cause replaces.
const GENERAL = new Set([commandErrorKinds.Other, commandErrorKinds.Engine, unknownErrorKind]);

function kindSentence(error: Partial<CommandError>, message: string): string {
  const sentence = typedSentence(error);
  if (!GENERAL.has(sentence)) return sentence;
  return causeSentences.find(([prefix]) => message.startsWith(prefix))?.[1] ?? sentence;
}

function typedSentence(error: Partial<CommandError>): string {
  if (error.type === "Engine") {
    const engineType = (error as { details?: { error?: { type?: string } } }).details?.error?.type;
    return (engineType !== undefined && engineErrorKinds[engineType as keyof typeof engineErrorKinds]) || unknownErrorKind;
  }
  const sentence = commandErrorKinds[error.type as keyof typeof commandErrorKinds];
  return sentence === undefined ? unknownErrorKind : (sentence ?? "");
}

// A failed command rejects with a CommandError object, or with a plain string when its
// arguments could not be decoded; the page's own failures are Errors whose text is Japanese.
export function errorParts(rejection: unknown): ErrorParts {
  if (typeof rejection === "string") return { sentence: argumentsRefused, detail: rejection };
  if (rejection instanceof Error) return { sentence: null, detail: rejection.message };
  if (typeof rejection === "object" && rejection !== null && "message" in rejection) {
    const message = (rejection as { message: unknown }).message;
    // A text written for the user is shown as written, without the back end's "Error: ".
    const details = (rejection as { details?: unknown }).details;
    if ((rejection as { type?: unknown }).type === "DisplayToUser" && typeof details === "string") return { sentence: null, detail: details };
    if (typeof message === "string") {
      const sentence = "type" in rejection ? kindSentence(rejection as Partial<CommandError>, message) : "";
      // A back end's text that already opens with the sentence says it once, by itself.
      const said = sentence === "" || message.startsWith(sentence);
      return { sentence: said ? null : sentence, detail: message };
    }
  }
  return { sentence: unknownErrorKind, detail: JSON.stringify(rejection) ?? String(rejection) };
}

// The one text shown for a failure: the sentence on its first line, the detail beneath.
export function errorText(rejection: unknown): string {
  const { sentence, detail } = errorParts(rejection);
  if (sentence === null) return detail;
  return detail === "" ? sentence : `${sentence}\n${detail}`;
}
