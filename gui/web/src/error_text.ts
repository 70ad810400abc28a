// A failed command rejects with a CommandError object, or with a plain string when its
// arguments could not be decoded. Either becomes the one text shown to the user, unchanged.
export function errorText(rejection: unknown): string {
  if (typeof rejection === "string") return rejection;
  if (rejection instanceof Error) return rejection.message;
  if (typeof rejection === "object" && rejection !== null && "message" in rejection) {
    const message = (rejection as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return JSON.stringify(rejection) ?? String(rejection);
}
