// A failure shown beside the control that caused it.
export function ErrorText({ id, text }: { id: string; text: string | null }) {
  if (text === null) return null;
  return (
    <p id={id} class="error-text" role="alert">
      {text}
    </p>
  );
}
