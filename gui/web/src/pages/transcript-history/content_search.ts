import { errorText } from "../../error_text";
import type { TranscriptTextSearchResult } from "../../generated/bindings";
import type { Ipc } from "../../ipc";

export const SEARCH_PROGRESS_EVENT = "transcript-search-progress-event";
export const MAX_SEARCH_RESULTS = 50;

export interface SearchState {
  // The term searched for; null while no search is shown.
  term: string | null;
  running: boolean;
  progress: string;
  results: TranscriptTextSearchResult[] | null;
  failure: string | null;
}

export const NO_SEARCH: SearchState = { term: null, running: false, progress: "", results: null, failure: null };

// One content search at a time and its progress text. The progress events are taken while a
// search is shown; a failed search and a search left behind empty the progress through the
// back-end, so every listener of the event sees it emptied.
export class ContentSearch {
  private state: SearchState = NO_SEARCH;
  private generation = 0;

  constructor(
    private readonly ipc: Ipc,
    private readonly onChange: (state: SearchState) => void,
  ) {}

  onProgress(text: unknown): void {
    if (this.state.term === null || typeof text !== "string") return;
    this.set({ progress: text });
  }

  async run(term: string): Promise<void> {
    const generation = ++this.generation;
    this.set({ term, running: true, progress: "", results: null, failure: null });
    try {
      const results = (await this.ipc.invoke("transcript_search_transcript_content", {
        searchTerm: term,
        maxResults: MAX_SEARCH_RESULTS,
      })) as TranscriptTextSearchResult[];
      if (generation === this.generation) this.set({ running: false, results });
    } catch (rejection) {
      if (generation !== this.generation) return;
      this.set({ running: false, failure: errorText(rejection) });
      await this.clearProgress();
    }
  }

  // Leaves the search: its results go and the progress text is emptied.
  async leave(): Promise<void> {
    if (this.state.term === null) return;
    this.generation++;
    this.set(NO_SEARCH);
    await this.clearProgress();
  }

  private async clearProgress(): Promise<void> {
    try {
      await this.ipc.invoke("transcript_clear_search_progress");
    } catch {
      // The text stays until the next search replaces it; nothing else depends on it.
    }
  }

  private set(change: Partial<SearchState>): void {
    this.state = { ...this.state, ...change };
    this.onChange(this.state);
  }
}

export interface TextPiece {
  text: string;
  marked: boolean;
}

// The text cut at each case-insensitive occurrence of the term, the occurrences marked.
export function markTerm(text: string, term: string): TextPiece[] {
  const needle = term.trim().toLowerCase();
  const haystack = text.toLowerCase();
  // Lower-casing that changes the length would misplace the cuts: leave such text unmarked.
  if (needle === "" || haystack.length !== text.length) return [{ text, marked: false }];
  const pieces: TextPiece[] = [];
  let from = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + needle.length)) {
    if (at > from) pieces.push({ text: text.slice(from, at), marked: false });
    pieces.push({ text: text.slice(at, at + needle.length), marked: true });
    from = at + needle.length;
  }
  if (from < text.length || pieces.length === 0) pieces.push({ text: text.slice(from), marked: false });
  return pieces;
}
