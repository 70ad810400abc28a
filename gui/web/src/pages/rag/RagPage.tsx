import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { useServices } from "../../context";
import type { RagChat, RagChatsListResponse } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { CHAT_PAGE, ChatList, type ChatListQuery } from "./ChatList";
import { ConversationView } from "./ConversationView";
import { SourcesPanel } from "./SourcesPanel";

export const CHAT_LOADED_EVENT = "rag-chat-loaded-event";

// The retrieval chat: the chats, the open chat's conversation, and the sources it searches.
export function RagPage() {
  const { ipc } = useServices();
  const [query, setQuery] = useState<ChatListQuery>({ search: "", page: 0 });
  const [list, setList] = useState<RagChatsListResponse | null>(null);
  const [currentId, setCurrentId] = useState<number | null>(null);
  const [chat, setChat] = useState<RagChat | null>(null);
  const chats = useAttempt();
  const loaded = useRef({ chats: false, sources: false, told: false });

  // Once both lists have been read the first time, the page says it is set up; nothing listens
  // in this build, and a failed emit changes nothing for the user.
  const markLoaded = (part: "chats" | "sources") => {
    loaded.current[part] = true;
    const { chats, sources, told } = loaded.current;
    if (!chats || !sources || told) return;
    loaded.current.told = true;
    ipc.emit(CHAT_LOADED_EVENT, { ready: true }).catch(() => {});
  };

  const reloadChats = useCallback(
    () =>
      chats.attempt(async () => {
        const search = query.search.trim();
        setList(
          (await ipc.invoke("rag_chats_list", {
            search: search === "" ? null : search,
            sourceId: null,
            limit: CHAT_PAGE,
            offset: query.page * CHAT_PAGE,
          })) as RagChatsListResponse,
        );
      }),
    [ipc, query],
  );
  useEffect(() => void reloadChats().then(() => markLoaded("chats")), [reloadChats]);

  const open = (id: number | null) => {
    setChat(null);
    setCurrentId(id);
  };
  const create = () =>
    void chats.attempt(async () => {
      const created = (await ipc.invoke("rag_chats_create", { req: { title: null, sourceIds: null } })) as RagChat;
      await reloadChats();
      open(created.id);
    });
  const changed = (id: number, deleted: boolean) => {
    if (deleted && id === currentId) open(null);
    void reloadChats();
  };

  return (
    <section aria-labelledby="page-title" class="rag-page">
      <h1 id="page-title" tabIndex={-1}>
        {ja.pages.rag}
      </h1>
      <div class="rag-columns">
        <ChatList list={list} query={query} currentId={currentId} failure={chats.failure} onQuery={setQuery} onCreate={create} onOpen={open} onChanged={changed} />
        {currentId === null ? (
          <p id="no-chat-open" class="rag-conversation">{ja.rag.noChatOpen}</p>
        ) : (
          <ConversationView key={currentId} chatId={currentId} title={list?.chats.find((c) => c.id === currentId)?.title ?? chat?.title ?? ""} onChat={setChat} />
        )}
        <SourcesPanel
          chat={chat}
          openingId={currentId}
          onChat={(next) => {
            setChat(next);
            void reloadChats();
          }}
          onLoaded={() => markLoaded("sources")}
        />
      </div>
    </section>
  );
}
