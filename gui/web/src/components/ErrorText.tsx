// A failure shown beside the control that caused it: the sentence for its kind on its own line,
// the back end's text beneath it.
export function ErrorText({ id, text }: { id: string; text: string | null }) {
  if (text === null) return null;
  return (
    <p id={id} class="error-text" role="alert">
      <ErrorLines text={text} />
    </p>
  );
}

// The lines of a failure's text (errorText puts the sentence first), the first one stressed.
export function ErrorLines({ text }: { text: string }) {
  const lineEnd = text.indexOf("\n");
  if (lineEnd < 0) return <strong class="error-sentence">{text}</strong>;
  return (
    <>
      <strong class="error-sentence">{text.slice(0, lineEnd)}</strong>
      {text.slice(lineEnd)}
    </>
  );
}
