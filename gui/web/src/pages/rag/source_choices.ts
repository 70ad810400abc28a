import type { Ipc } from "../../ipc";
import type { RagChat } from "../../generated/bindings";

interface Choice {
  sourceId: number;
  used: boolean;
}

// Which sources one chat uses. Changes go to the back end one after another, each built from
// the chat the previous one answered: a change made while another is on its way is never
// overwritten by it, as it would be if both were built from the chat shown when they were made.
export class SourceChoices {
  private chat: RagChat;
  private waiting: Choice[] = [];
  private readonly deleted = new Set<number>();
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly ipc: Ipc,
    chat: RagChat,
    // Called with every chat the back end answers, and whenever what `uses` says may change.
    private readonly onChat: (chat: RagChat) => void,
    private readonly onChange: () => void,
  ) {
    this.chat = chat;
  }

  // The chat read elsewhere is taken only while no change is on its way: until then the answers
  // of the changes are newer.
  follow(chat: RagChat): void {
    if (chat.id === this.chat.id && !this.busy) this.chat = chat;
  }

  get busy(): boolean {
    return this.waiting.length > 0;
  }

  // Whether the chat uses the source once the changes on their way are made.
  uses(sourceId: number): boolean {
    const latest = this.waiting.filter((c) => c.sourceId === sourceId).pop();
    return latest?.used ?? this.chat.sources.some((s) => s.id === sourceId);
  }

  // A deleted source has left every chat on the back end: no later change names it, even when
  // the chat it is built from was read before the deletion.
  forget(sourceId: number): void {
    this.deleted.add(sourceId);
    this.waiting = this.waiting.filter((c) => c.sourceId !== sourceId);
    this.onChange();
  }

  // Settles when this change has been answered; rejects with the back end's refusal, after which
  // the changes behind it still go.
  set(sourceId: number, used: boolean): Promise<void> {
    const choice = { sourceId, used };
    this.waiting = [...this.waiting, choice];
    this.onChange();
    const sent = this.queue.then(() => this.send(choice));
    this.queue = sent.catch(() => {});
    return sent;
  }

  private async send(choice: Choice): Promise<void> {
    if (this.deleted.has(choice.sourceId)) return;
    const others = this.chat.sources.map((s) => s.id).filter((id) => id !== choice.sourceId && !this.deleted.has(id));
    try {
      const answered = (await this.ipc.invoke("rag_chats_set_sources", {
        chatId: this.chat.id,
        sourceIds: choice.used ? [...others, choice.sourceId] : others,
      })) as RagChat;
      this.chat = answered;
      this.onChat(answered);
    } finally {
      this.waiting = this.waiting.filter((c) => c !== choice);
      this.onChange();
    }
  }
}
