import { useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import type { RagChatListItem, RagChatsListResponse } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { withoutMarkers } from "./answer_markers";

const t = ja.rag;
export const CHAT_PAGE = 20;

export interface ChatListQuery {
  search: string;
  page: number;
}

function ChatRow({ chat, open, current, onChanged }: { chat: RagChatListItem; open(id: number): void; current: boolean; onChanged(deleted: boolean): void }) {
  const { ipc } = useServices();
  const { failure, attempt } = useAttempt();
  const [title, setTitle] = useState<string | null>(null);
  const rename = async () => {
    const next = title;
    if (next === null) return;
    if (await attempt(() => ipc.invoke("rag_chats_set_title", { chatId: chat.id, title: next }))) {
      setTitle(null);
      onChanged(false);
    }
  };
  const remove = () =>
    void attempt(async () => {
      const confirmed = await ipc.invoke("plugin:dialog|ask", { message: t.deleteChatConfirm, title: chat.title, kind: "warning" });
      if (confirmed !== true) return;
      await ipc.invoke("rag_chats_delete", { chatId: chat.id });
      onChanged(true);
    });
  return (
    <li class="chat-row" data-chat-id={chat.id}>
      {title === null ? (
        <button type="button" class="open-chat" aria-current={current ? "true" : undefined} onClick={() => open(chat.id)}>
          {chat.title}
        </button>
      ) : (
        <form class="control" onSubmit={(event) => (event.preventDefault(), void rename())}>
          <input class="chat-title-input" aria-label={t.rename} value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
          <button type="submit" class="save-title">{t.save}</button>
          <button type="button" onClick={() => setTitle(null)}>{t.cancel}</button>
        </form>
      )}
      {chat.lastMessagePreview !== null && <span class="chat-preview">{withoutMarkers(chat.lastMessagePreview)}</span>}
      <span class="control">
        <button type="button" class="rename-chat" onClick={() => setTitle(chat.title)}>{t.rename}</button>
        <button type="button" class="delete-chat" onClick={remove}>{t.delete}</button>
      </span>
      <ErrorText id={`chat-${chat.id}-error`} text={failure} />
    </li>
  );
}

// The chats, newest first, searched by title and paged.
export function ChatList(props: {
  list: RagChatsListResponse | null;
  query: ChatListQuery;
  currentId: number | null;
  failure: string | null;
  onQuery(query: ChatListQuery): void;
  onCreate(): void;
  onOpen(id: number): void;
  onChanged(id: number, deleted: boolean): void;
}) {
  const { list, query } = props;
  const [search, setSearch] = useState(query.search);
  return (
    <section class="rag-chats" aria-labelledby="rag-chats-title">
      <h2 id="rag-chats-title">{t.chats}</h2>
      <div class="control">
        <button type="button" id="new-chat" onClick={props.onCreate}>{t.newChat}</button>
      </div>
      <ErrorText id="chats-error" text={props.failure} />
      <form role="search" class="control" onSubmit={(event) => (event.preventDefault(), props.onQuery({ search, page: 0 }))}>
        <label for="chat-search">{t.searchChats}</label>
        <input id="chat-search" type="search" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      </form>
      {list !== null && list.chats.length === 0 && <p id="chats-empty">{t.noChats}</p>}
      <ul id="chat-list" class="plain-list">
        {list?.chats.map((chat) => (
          <ChatRow key={chat.id} chat={chat} current={chat.id === props.currentId} open={props.onOpen} onChanged={(deleted) => props.onChanged(chat.id, deleted)} />
        ))}
      </ul>
      <nav class="control" aria-label={t.chats}>
        <button type="button" disabled={query.page === 0} onClick={() => props.onQuery({ ...query, page: query.page - 1 })}>{t.previous}</button>
        <button type="button" disabled={!list?.hasMore} onClick={() => props.onQuery({ ...query, page: query.page + 1 })}>{t.next}</button>
      </nav>
    </section>
  );
}
