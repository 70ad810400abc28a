import { errorText } from "../../error_text";
import type {
  LLMStreamEndEvent,
  LLMStreamErrorEvent,
  LLMStreamEvent,
  RagChat,
  RagImageAttachment,
  RagMessage,
  RagMessagesListResponse,
  RagSendMessageResponse,
} from "../../generated/bindings";
import type { Ipc } from "../../ipc";

export const STREAM_EVENT = "llm-stream-event";
export const STREAM_END_EVENT = "llm-stream-end-event";
export const STREAM_ERROR_EVENT = "llm-stream-error-event";

// `rag_chats_get` answers the newest 200 messages; older ones come in pages.
const OPENED_MESSAGES = 200;
export const OLDER_PAGE = 50;
// Enough of the newest messages to hold a question and its answer sent meanwhile.
const RECENT_MESSAGES = 20;

// A question sent whose stored message has not come back yet.
export interface Draft {
  key: string;
  content: string;
}

export interface ConversationState {
  // Stored messages, oldest first.
  messages: readonly RagMessage[];
  // The text streamed so far, by stream key, of answers asked for on this page.
  live: ReadonlyMap<string, string>;
  // The failure of an answer, by stream key: a failed answer has no end event.
  failures: ReadonlyMap<string, string>;
  drafts: readonly Draft[];
  hasOlder: boolean;
}

const FINAL = new Set(["completed", "failed", "cancelled"]);

export function inProgress(message: RagMessage): boolean {
  return message.role === "assistant" && !FINAL.has(message.status);
}

let sequence = 0;
export function newStreamKey(): string {
  sequence += 1;
  return `rag-${Date.now().toString(36)}-${sequence}-${Math.random().toString(36).slice(2, 10)}`;
}

// One open chat: its stored messages and the answers streaming into it. Events are routed by
// stream key; a key is known before the send is asked for, since pieces may arrive before the
// send's answer. An answer's end or failure re-reads the newest messages for its stored text,
// status and references.
export class Conversation {
  private messages: RagMessage[] = [];
  private readonly live = new Map<string, string>();
  private readonly failures = new Map<string, string>();
  private readonly endings = new Map<string, { failure: string | null; afterRead: number }>();
  private drafts: Draft[] = [];
  private hasOlder = false;
  // Reads are applied in the order they began, so an older read never undoes a newer one.
  private reads = 0;
  private appliedRead = 0;

  constructor(
    private readonly ipc: Ipc,
    readonly chatId: number,
    private readonly onChange: (state: ConversationState) => void,
    private readonly makeKey: () => string = newStreamKey,
  ) {}

  async open(): Promise<RagChat> {
    const read = ++this.reads;
    const chat = (await this.ipc.invoke("rag_chats_get", { chatId: this.chatId })) as RagChat;
    if (this.apply(read, chat.messages)) this.hasOlder = chat.messages.length >= OPENED_MESSAGES;
    this.publish();
    return chat;
  }

  async loadOlder(): Promise<void> {
    const oldest = this.messages[0];
    if (oldest === undefined) return;
    const page = (await this.ipc.invoke("rag_messages_list", {
      chatId: this.chatId,
      limit: OLDER_PAGE,
      before: oldest.id,
    })) as RagMessagesListResponse;
    this.merge(page.messages);
    this.hasOlder = page.messages.length === OLDER_PAGE;
    this.publish();
  }

  // Sends a question; a refusal is thrown after its draft has been taken back. A send that
  // fails after storing the question leaves it stored, so the newest messages are read again.
  async send(content: string, images: readonly RagImageAttachment[]): Promise<void> {
    const key = this.makeKey();
    this.live.set(key, "");
    this.drafts = [...this.drafts, { key, content }];
    this.publish();
    let response: RagSendMessageResponse;
    try {
      response = (await this.ipc.invoke("rag_messages_send", {
        chatId: this.chatId,
        content,
        sourceIds: null,
        model: null,
        streamKey: key,
        attachments: images.length === 0 ? null : { transcriptHistories: null, images },
      })) as RagSendMessageResponse;
    } catch (rejection) {
      this.live.delete(key);
      this.drafts = this.drafts.filter((d) => d.key !== key);
      this.publish();
      this.refreshInBackground();
      throw rejection;
    }
    this.drafts = this.drafts.filter((d) => d.key !== key);
    this.merge([response.acceptedMessage]);
    this.publish();
    // The question is stored: a failed read of its answer is no failure of the send, and the
    // answer's end reads it again.
    await this.refresh().catch(() => {});
  }

  // Stops an answer. A cancel that reaches the back end before the answer's stream starts is
  // kept there, and the answer ends cancelled all the same.
  async cancel(key: string): Promise<void> {
    await this.ipc.invoke("rag_messages_cancel_stream", { streamKey: key });
  }

  // Keys of the answers not finished yet: those streaming here and those stored in progress.
  answering(): string[] {
    const keys = new Set(this.live.keys());
    for (const m of this.messages) if (inProgress(m) && m.streamKey !== null && !this.failures.has(m.streamKey)) keys.add(m.streamKey);
    return [...keys];
  }

  onPiece(event: LLMStreamEvent): void {
    const text = this.live.get(event.streamKey);
    if (text === undefined) return;
    this.live.set(event.streamKey, text + event.choice);
    this.publish();
  }

  onEnd(event: LLMStreamEndEvent): void {
    this.ended(event.streamKey, null);
  }

  onError(event: LLMStreamErrorEvent): void {
    this.ended(event.streamKey, errorText(event.error));
  }

  // An answer's end, or its failure (which has no end event). It is remembered with the reads
  // begun so far: a read begun before it (opening the chat, say) still shows the answer in
  // progress and is followed by one more.
  private ended(key: string, failure: string | null): void {
    this.endings.set(key, { failure, afterRead: this.reads });
    if (!this.knows(key)) return;
    if (failure !== null) {
      this.live.delete(key);
      this.failures.set(key, failure);
      this.publish();
    }
    this.refreshInBackground();
  }

  private knows(key: string): boolean {
    return this.live.has(key) || this.messages.some((m) => m.streamKey === key && inProgress(m));
  }

  private refreshInBackground(): void {
    void this.refresh().catch(() => {});
  }

  private async refresh(): Promise<void> {
    const read = ++this.reads;
    const page = (await this.ipc.invoke("rag_messages_list", {
      chatId: this.chatId,
      limit: RECENT_MESSAGES,
    })) as RagMessagesListResponse;
    if (!this.apply(read, page.messages)) return;
    // A stored answer in its final state replaces what streamed for it.
    for (const m of this.messages) if (m.streamKey !== null && !inProgress(m)) this.live.delete(m.streamKey);
    this.publish();
  }

  private apply(read: number, messages: readonly RagMessage[]): boolean {
    if (read < this.appliedRead) return false;
    this.appliedRead = read;
    this.merge(messages);
    let stale = false;
    for (const m of messages) {
      const ending = m.streamKey === null || !inProgress(m) ? undefined : this.endings.get(m.streamKey);
      if (ending === undefined) continue;
      if (ending.failure !== null) this.failures.set(m.streamKey!, ending.failure);
      if (read <= ending.afterRead) stale = true;
    }
    if (stale) this.refreshInBackground();
    return true;
  }

  private merge(messages: readonly RagMessage[]): void {
    const byId = new Map(this.messages.map((m) => [m.id, m]));
    for (const m of messages) byId.set(m.id, m);
    this.messages = [...byId.values()].sort((a, b) => a.id - b.id);
    // A question is stored once its answer is: a read can bring both before the send answers.
    this.drafts = this.drafts.filter((d) => !this.messages.some((m) => m.streamKey === d.key));
  }

  private publish(): void {
    this.onChange({
      messages: this.messages,
      live: new Map(this.live),
      failures: new Map(this.failures),
      drafts: this.drafts,
      hasOlder: this.hasOlder,
    });
  }
}
