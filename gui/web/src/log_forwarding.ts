import { errorText } from "./error_text";
import type { Ipc } from "./ipc";

const WARN = 4;
const ERROR = 5;

// Sends the page's own warnings and errors to the application's log: console.warn and
// console.error, uncaught errors, unhandled rejections and content-policy violations.
export function forwardLogs(ipc: Ipc, target: Window & typeof globalThis = window): void {
  const send = (level: number, message: string, file?: string) => {
    // Logging must never raise a new error of its own.
    ipc.invoke("plugin:log|log", { level, message, ...(file ? { file } : {}) }).catch(() => {});
  };
  const text = (args: unknown[]) =>
    args.map((a) => (typeof a === "string" ? a : errorText(a))).join(" ");

  for (const [method, level] of [
    ["warn", WARN],
    ["error", ERROR],
  ] as const) {
    const original = target.console[method].bind(target.console);
    target.console[method] = (...args: unknown[]) => {
      original(...args);
      send(level, text(args));
    };
  }
  target.addEventListener(
    "error",
    (event: Event) => {
      if (event instanceof ErrorEvent) {
        send(ERROR, event.error ? errorText(event.error) : event.message, event.filename);
      } else {
        const element = event.target as Element | null;
        send(ERROR, `resource failed to load: ${element?.outerHTML ?? "unknown"}`);
      }
    },
    true,
  );
  target.addEventListener("unhandledrejection", (event) => {
    send(ERROR, `unhandled rejection: ${errorText(event.reason)}`);
  });
  target.addEventListener("securitypolicyviolation", (event) => {
    send(ERROR, `content policy violation: ${event.violatedDirective} ${event.blockedURI}`, event.sourceFile);
  });
}
