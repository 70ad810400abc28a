import type { BackendCapabilities } from "./generated/bindings";
import { ja } from "./i18n/ja";

export type RouteId = "transcript" | "transcript-history" | "rag" | "settings" | "ai-models";

export interface Route {
  id: RouteId;
  hash: string;
  title: string;
}

export const ROUTES: readonly Route[] = [
  { id: "transcript", hash: "#/app/transcript", title: ja.pages.transcript },
  { id: "transcript-history", hash: "#/app/transcript-history", title: ja.pages.transcriptHistory },
  { id: "rag", hash: "#/app/rag", title: ja.pages.rag },
  { id: "settings", hash: "#/app/settings", title: ja.pages.settings },
  { id: "ai-models", hash: "#/app/ai-models", title: ja.pages.aiModels },
];

export const START_HASH = ROUTES[0]!.hash;

// The route a location hash names; an empty hash is the start page, anything unknown is none.
export function routeFor(hash: string): Route | null {
  if (hash === "" || hash === "#" || hash === "#/") return ROUTES[0]!;
  return ROUTES.find((route) => route.hash === hash) ?? null;
}

// The routes the build offers: the chat only where the back end has it. Until the capabilities
// are read every route is listed, so a link is never taken away from under the pointer of a
// build that has them all.
export function availableRoutes(capabilities: BackendCapabilities | null): readonly Route[] {
  return capabilities?.rag === false ? ROUTES.filter((route) => route.id !== "rag") : ROUTES;
}
