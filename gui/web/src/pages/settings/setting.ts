import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { useServices } from "../../context";
import { errorText } from "../../error_text";
import type { Ipc } from "../../ipc";

export interface SettingOutcome<T> {
  // The value now held: the one set, or after a failure the one read back (none when the
  // read failed too).
  value: T | undefined;
  error: string | null;
}

// Sets one setting. A setter that fails may still have changed the value in memory (only the
// save failed), so after a failure the page shows what the getter answers, not what it sent.
export async function applySetting<T>(
  ipc: Ipc,
  getter: string,
  setter: string,
  args: Record<string, unknown>,
  next: T,
): Promise<SettingOutcome<T>> {
  try {
    await ipc.invoke(setter, args);
    return { value: next, error: null };
  } catch (rejection) {
    const error = errorText(rejection);
    try {
      return { value: (await ipc.invoke(getter)) as T, error };
    } catch {
      return { value: undefined, error };
    }
  }
}

export interface Setting<T> {
  value: T | undefined;
  error: string | null;
  set(next: T): Promise<void>;
  reload(): Promise<void>;
}

// One setting as a control sees it: read on mount, written through its setter under `arg`.
// Commands run as concurrent tasks, so changes made in quick succession (arrow keys over a list)
// are sent one after another: the last one chosen is the one saved. Only the last change's
// outcome, or a failure, replaces what is shown.
export function useSetting<T>(getter: string, setter: string, arg: string): Setting<T> {
  const { ipc } = useServices();
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const changes = useRef(0);
  const reload = useCallback(async () => {
    try {
      setValue((await ipc.invoke(getter)) as T);
      setError(null);
    } catch (rejection) {
      setError(errorText(rejection));
    }
  }, [ipc, getter]);
  useEffect(() => void reload(), [reload]);
  const set = (next: T) => {
    setValue(next);
    const change = ++changes.current;
    queue.current = queue.current.then(async () => {
      const outcome = await applySetting(ipc, getter, setter, { [arg]: next }, next);
      if (change !== changes.current && outcome.error === null) return;
      setValue(outcome.value);
      setError(outcome.error);
    });
    return queue.current;
  };
  return { value, error, set, reload };
}

// A command's answer as a control sees it: read on mount and on `reload`.
export function useAnswer<T>(cmd: string, args?: Record<string, unknown>) {
  const { ipc } = useServices();
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const key = JSON.stringify(args ?? null);
  const reload = useCallback(async () => {
    try {
      setValue((await ipc.invoke(cmd, args)) as T);
      setError(null);
    } catch (rejection) {
      setError(errorText(rejection));
    }
  }, [ipc, cmd, key]);
  useEffect(() => void reload(), [reload]);
  return { value, error, reload };
}
