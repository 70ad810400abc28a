import { useEffect, useMemo, useState } from "preact/hooks";
import { useEvent, useServices } from "../../context";
import type { TranscriptMatchedSegment } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { dateTimeText } from "../../time_text";
import { ContentSearch, markTerm, NO_SEARCH, SEARCH_PROGRESS_EVENT, type SearchState } from "./content_search";
import { durationText } from "./statistics_text";

const t = ja.history;

// Text nodes and <mark> elements only: what the sessions hold is never read as markup.
function Marked({ text, term }: { text: string; term: string }) {
  return (
    <>
      {markTerm(text, term).map((piece, index) => (piece.marked ? <mark key={index}>{piece.text}</mark> : piece.text))}
    </>
  );
}

function Segment({ segment, term }: { segment: TranscriptMatchedSegment; term: string }) {
  return (
    <li class="search-segment">
      <span class="search-time">{durationText(segment.startTime)}</span>{" "}
      <span class="search-speaker">{segment.speakerName ?? t.unknownSpeaker}</span>{" "}
      {segment.contextBefore && <span class="search-context">{segment.contextBefore} </span>}
      <span class="search-text">
        <Marked text={segment.text} term={term} />
      </span>
      {segment.contextAfter && <span class="search-context"> {segment.contextAfter}</span>}
    </li>
  );
}

// The search through the sessions' contents, its progress announced politely.
export function SearchPanel() {
  const { ipc } = useServices();
  const [state, setState] = useState<SearchState>(NO_SEARCH);
  const [term, setTerm] = useState("");
  const search = useMemo(() => new ContentSearch(ipc, setState), [ipc]);
  useEvent(SEARCH_PROGRESS_EVENT, ({ payload }) => search.onProgress(payload));
  // Leaving the page leaves the search.
  useEffect(() => () => void search.leave(), [search]);

  return (
    <section aria-labelledby="search-title" class="history-search">
      <h2 id="search-title">{t.search}</h2>
      <form
        id="content-search"
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          if (term.trim() !== "") void search.run(term);
        }}
      >
        <label>
          {t.searchTerm}
          <input type="search" name="term" value={term} onInput={(e) => setTerm(e.currentTarget.value)} />
        </label>
        <button type="submit" id="run-search" disabled={state.running}>
          {t.searchButton}
        </button>
        {state.term !== null && (
          <button type="button" id="close-search" onClick={() => void search.leave()}>
            {t.closeSearch}
          </button>
        )}
      </form>
      <p id="search-progress" aria-live="polite">
        {state.progress}
      </p>
      {state.failure !== null && (
        <p id="search-error" class="error-text" role="alert">
          {`${t.searchFailed}: ${state.failure}`}
        </p>
      )}
      {state.results !== null && state.term !== null &&
        (state.results.length === 0 ? (
          <p id="search-no-hits">{t.noHits}</p>
        ) : (
          <ul id="search-results">
            {state.results.map((result) => (
              <li key={result.sessionId} class="search-result" data-session-id={result.sessionId}>
                <h3>
                  {result.title} <small class="search-result-created">{dateTimeText(result.createdAt)}</small> <small>{t.matches(result.totalMatches)}</small>
                </h3>
                <ul>
                  {result.matchedSegments.map((segment, index) => (
                    <Segment key={index} segment={segment} term={state.term!} />
                  ))}
                </ul>
              </li>
            ))}
          </ul>
        ))}
    </section>
  );
}
