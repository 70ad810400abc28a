import { useState } from "preact/hooks";
import { errorText } from "./error_text";

// The failure shown beside the actions that may cause it: `attempt` runs an action, clears the
// failure when it succeeds, shows why when it fails, and answers whether it succeeded.
export function useAttempt() {
  const [failure, setFailure] = useState<string | null>(null);
  const attempt = async (action: () => Promise<unknown>): Promise<boolean> => {
    try {
      await action();
      setFailure(null);
      return true;
    } catch (rejection) {
      setFailure(errorText(rejection));
      return false;
    }
  };
  return { failure, setFailure, attempt };
}
