import { useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import type { SpeakerV1, TranscriptInstanceKeyView } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { colorFromHex, colorHex } from "./speakers";

function SpeakerItem(props: { instanceKey: TranscriptInstanceKeyView; speaker: SpeakerV1; onChanged(): void }) {
  const { ipc } = useServices();
  const { speaker, instanceKey: key } = props;
  const [name, setName] = useState(speaker.name);
  const [notice, setNotice] = useState<string | null>(null);
  const { failure, attempt } = useAttempt();
  const run = async (action: () => Promise<unknown>, done: string | null = null) => {
    if (await attempt(action)) setNotice(done);
    props.onChanged();
  };
  const id = `speaker-${speaker.id}`;
  return (
    <li class="control speaker-item" id={id}>
      <input
        type="color"
        aria-label={`${ja.transcript.color}: ${speaker.name}`}
        value={colorHex(speaker.color)}
        onChange={(event) =>
          void run(() => ipc.invoke("transcript_instance_set_speaker_color", { key, id: speaker.id, color: colorFromHex(event.currentTarget.value, speaker.color.a) }))
        }
      />
      <form
        class="control"
        onSubmit={(event) => {
          event.preventDefault();
          void run(() => ipc.invoke("transcript_instance_set_speaker_name", { key, id: speaker.id, name }));
        }}
      >
        <input id={`${id}-name`} aria-label={ja.transcript.speaker} value={name} onInput={(event) => setName(event.currentTarget.value)} />
        <button type="submit" id={`${id}-rename`} disabled={name === "" || name === speaker.name}>
          {ja.transcript.rename}
        </button>
      </form>
      <button
        type="button"
        id={`${id}-register`}
        onClick={() => void run(() => ipc.invoke("transcript_instance_add_speaker_embedding_to_store", { key, name: speaker.name }), ja.transcript.voiceRegistered)}
      >
        {ja.transcript.registerVoice}
      </button>
      {notice && <span role="status">{notice}</span>}
      <ErrorText id={`${id}-error`} text={failure} />
    </li>
  );
}

// The session's speakers: name, colour and registering a voice for later sessions.
export function SpeakerList(props: { instanceKey: TranscriptInstanceKeyView; speakers: SpeakerV1[]; onChanged(): void }) {
  return (
    <section aria-labelledby="speakers-title">
      <h2 id="speakers-title">{ja.transcript.speakerList}</h2>
      <ul id="session-speakers" class="device-list">
        {props.speakers.map((speaker) => (
          <SpeakerItem key={`${speaker.id}:${speaker.name}`} instanceKey={props.instanceKey} speaker={speaker} onChanged={props.onChanged} />
        ))}
      </ul>
    </section>
  );
}
