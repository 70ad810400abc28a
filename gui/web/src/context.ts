import { createContext } from "preact";
import { useContext, useEffect } from "preact/hooks";
import type { EventHub } from "./hub";
import type { EventHandler, Ipc } from "./ipc";

export interface Services {
  ipc: Ipc;
  hub: EventHub;
}

export const ServicesContext = createContext<Services | null>(null);

export function useServices(): Services {
  const services = useContext(ServicesContext);
  if (!services) throw new Error("no services above this component");
  return services;
}

// Listens to an event while the component is mounted.
export function useEvent(event: string, handler: EventHandler): void {
  const { hub } = useServices();
  useEffect(() => hub.subscribe(event, handler), [hub, event]);
}
