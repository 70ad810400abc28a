import { Fragment } from "preact";
import { useEffect, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import type { LLMStreamEndEvent, LLMStreamErrorEvent, LLMStreamEvent, RagChat, RagMessage } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { AnswerView } from "./AnswerView";
import { Composer } from "./Composer";
import { streamingText } from "./answer_markers";
import { assetUrl } from "./image_gate";
import { Conversation, type ConversationState, inProgress, STREAM_END_EVENT, STREAM_ERROR_EVENT, STREAM_EVENT } from "./conversation";

const t = ja.rag;

function Answer({ id, text, references, status, failure }: { id: number | string; text: string; references: RagMessage["references"]; status: string; failure: string | undefined }) {
  const label = failure !== undefined ? t.messageStatuses.failed : status === "answering" ? t.answering : t.messageStatuses[status];
  return (
    <li class="message assistant" data-status={failure !== undefined ? "failed" : status}>
      <AnswerView messageId={id} text={text} references={references} />
      {label !== undefined && <p class="message-status">{label}</p>}
      <ErrorText id={`answer-${id}-error`} text={failure ?? null} />
    </li>
  );
}

function Question({ content, images }: { content: string; images: RagMessage["attachedImages"] }) {
  return (
    <li class="message user">
      <p class="message-text">{content}</p>
      {images !== null && (
        <ul class="thumbnails plain-list">
          {images.map((image) => (
            <li key={image.id}>
              <img class="thumbnail" src={assetUrl(image.storagePath)} alt={image.name} />
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

function MessageItem({ message, state }: { message: RagMessage; state: ConversationState }) {
  if (message.role === "user") return <Question content={message.content} images={message.attachedImages} />;
  const key = message.streamKey;
  const live = key === null ? undefined : state.live.get(key);
  const failure = key === null ? undefined : state.failures.get(key);
  const status = inProgress(message) ? "answering" : message.status;
  return <Answer id={message.id} text={live === undefined ? message.content : streamingText(live)} references={message.references} status={status} failure={failure} />;
}

// The open chat's conversation: its messages, the answers streaming in, and the composer.
export function ConversationView({ chatId, title, onChat }: { chatId: number; title: string; onChat(chat: RagChat): void }) {
  const { ipc } = useServices();
  const [state, setState] = useState<ConversationState | null>(null);
  const [conversation] = useState(() => new Conversation(ipc, chatId, setState));
  const opening = useAttempt();
  const older = useAttempt();
  // Subscribed before the chat is read, so no end of an answer falls between the two.
  useEvent(STREAM_EVENT, ({ payload }) => conversation.onPiece(payload as LLMStreamEvent));
  useEvent(STREAM_END_EVENT, ({ payload }) => conversation.onEnd(payload as LLMStreamEndEvent));
  useEvent(STREAM_ERROR_EVENT, ({ payload }) => conversation.onError(payload as LLMStreamErrorEvent));
  useEffect(() => void opening.attempt(async () => onChat(await conversation.open())), [conversation]);

  const answering = state === null ? [] : conversation.answering();
  const bound = new Set(state?.messages.map((m) => m.streamKey));
  const drafts = new Map(state?.drafts.map((d) => [d.key, d.content]));
  return (
    <section class="rag-conversation" aria-labelledby="rag-conversation-title">
      <h2 id="rag-conversation-title">{title}</h2>
      <ErrorText id="conversation-error" text={opening.failure} />
      {state?.hasOlder && (
        <button type="button" id="older-messages" onClick={() => void older.attempt(() => conversation.loadOlder())}>
          {t.olderMessages}
        </button>
      )}
      <ErrorText id="older-messages-error" text={older.failure} />
      {/* A live region announces an answer once it is finished, not piece by piece. */}
      <div id="messages" class="messages" role="log" aria-label={t.messages} aria-busy={answering.length > 0 ? "true" : "false"}>
        <ol class="plain-list">
        {state?.messages.map((message) => <MessageItem key={message.id} message={message} state={state} />)}
        {state !== null &&
          [...state.live].filter(([key]) => !bound.has(key)).map(([key, text]) => (
            <Fragment key={key}>
              {drafts.has(key) && <Question content={drafts.get(key)!} images={null} />}
              <Answer id={key} text={text} references={null} status="answering" failure={undefined} />
            </Fragment>
          ))}
        </ol>
      </div>
      <Composer
        answering={answering}
        onSend={(content, images) => conversation.send(content, images)}
        onStop={async (keys) => {
          for (const key of keys) await conversation.cancel(key);
        }}
      />
    </section>
  );
}
