import { useEffect, useRef, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import type { AIModelType, RagImageAttachment } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { installedLabel, useInstalledModels } from "../ai-models/installed_models";
import { modelLabel } from "../ai-models/model_labels";
import { type Choice, SelectSetting } from "../settings/fields";
import { useAnswer } from "../settings/setting";
import { assetUrl, IMAGE_EXTENSIONS, imageMimeType, imagesAllowed } from "./image_gate";

const t = ja.rag;
let nextImage = 0;

function imageRecord(path: string): RagImageAttachment {
  nextImage += 1;
  return {
    id: `img-${Date.now().toString(36)}-${nextImage}`,
    name: path.split("/").pop() ?? path,
    mimeType: imageMimeType(path),
    storagePath: path,
  };
}

// The question being written, the chat model, the images prepared for the question, and the
// send and stop controls with their failures beside them.
export function Composer(props: {
  answering: readonly string[];
  onSend(content: string, images: readonly RagImageAttachment[]): Promise<void>;
  onStop(keys: readonly string[]): Promise<void>;
}) {
  const { ipc } = useServices();
  const [text, setText] = useState("");
  const [model, setModel] = useState<AIModelType | null | undefined>(undefined);
  const [canAttach, setCanAttach] = useState(false);
  const [images, setImages] = useState<RagImageAttachment[]>([]);
  const variants = useAnswer<AIModelType[]>("model_get_llm_variants");
  const installed = useInstalledModels(variants.value);
  const sending = useAttempt();
  const stopping = useAttempt();
  const attaching = useAttempt();
  const held = useRef(images);
  held.current = images;

  const discard = (gone: readonly RagImageAttachment[]) => {
    if (gone.length === 0) return Promise.resolve();
    return ipc.invoke("rag_image_attachments_discard", { attachments: gone });
  };
  useEffect(() => {
    let current = true;
    void imagesAllowed(ipc, model).then((allowed) => {
      if (!current) return;
      setCanAttach(allowed);
      // Prepared images cannot go with a question to a model that reads none.
      if (!allowed && held.current.length > 0) {
        void attaching.attempt(() => discard(held.current));
        setImages([]);
      }
    });
    return () => {
      current = false;
    };
  }, [ipc, JSON.stringify(model)]);
  // Images prepared but never sent leave the pending folder with the page.
  useEffect(() => () => void discard(held.current).catch(() => {}), []);

  const send = async () => {
    const content = text;
    if (content.trim() === "") return;
    const attached = held.current;
    setText("");
    const sent = await sending.attempt(async () => {
      // Said here with the model's name, before anything is stored.
      if (model && installed !== undefined && !installed.has(model)) throw new Error(t.modelNotInstalled(modelLabel(model)));
      await props.onSend(content, attached);
    });
    // The images went with the question; ones attached meanwhile stay for the next.
    if (sent) setImages((list) => list.filter((image) => !attached.includes(image)));
    else setText((now) => (now === "" ? content : now));
  };
  const attach = () =>
    void attaching.attempt(async () => {
      const chosen = await ipc.invoke("plugin:dialog|open", {
        multiple: true,
        title: t.attachImage,
        filters: [{ name: t.imageFile, extensions: IMAGE_EXTENSIONS }],
      });
      const paths = Array.isArray(chosen) ? (chosen as string[]) : typeof chosen === "string" ? [chosen] : [];
      if (paths.length === 0) return;
      const prepared = (await ipc.invoke("rag_image_attachments_prepare", { attachments: paths.map(imageRecord) })) as RagImageAttachment[];
      setImages((list) => [...list, ...prepared]);
    });
  const remove = (image: RagImageAttachment) =>
    void attaching.attempt(async () => {
      await discard([image]);
      setImages((list) => list.filter((i) => i.id !== image.id));
    });

  // The chat model can be chosen but not unset; while none is, the list shows 未選択.
  const models: Choice<AIModelType | null>[] = (variants.value ?? []).map((m) => ({ value: m, label: installedLabel(m, installed) }));
  return (
    <form class="composer" onSubmit={(event) => (event.preventDefault(), void send())}>
      {variants.value !== undefined && (
        <SelectSetting id="chat-model" label={ja.settings.chatModel} getter="settings_get_chat_llm_model" setter="settings_set_chat_llm_model" arg="model" choices={models} onValue={setModel} />
      )}
      {canAttach && (
        <div class="control">
          <button type="button" id="attach-image" onClick={attach}>{t.attachImage}</button>
          <ul id="attached-images" class="thumbnails plain-list">
            {images.map((image) => (
              <li key={image.id}>
                <img class="thumbnail" src={assetUrl(image.storagePath)} alt={image.name} />
                <button type="button" class="remove-image" onClick={() => remove(image)}>{t.removeImage}</button>
              </li>
            ))}
          </ul>
        </div>
      )}
      <ErrorText id="attach-error" text={attaching.failure} />
      <label for="chat-input" class="visually-hidden">{t.question}</label>
      <textarea
        id="chat-input"
        rows={3}
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
        onKeyDown={(event) => {
          // Enter sends; Shift+Enter breaks the line, and Enter that ends an input-method
          // composition only confirms it.
          if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
          event.preventDefault();
          void send();
        }}
      />
      <div class="control">
        <button type="submit" id="send" disabled={text.trim() === ""}>{t.send}</button>
        {props.answering.length > 0 && (
          <button type="button" id="stop" onClick={() => void stopping.attempt(() => props.onStop(props.answering))}>{t.stop}</button>
        )}
      </div>
      <ErrorText id="send-error" text={sending.failure} />
      <ErrorText id="stop-error" text={stopping.failure} />
    </form>
  );
}
