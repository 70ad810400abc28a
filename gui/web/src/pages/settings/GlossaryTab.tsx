import { useState } from "preact/hooks";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import { errorText } from "../../error_text";
import type { GlossaryGroup, GlossaryTerm } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { useAnswer, useSetting } from "./setting";

interface Draft {
  surface: string;
  reading: string;
  groupId: number | null;
}

const EMPTY: Draft = { surface: "", reading: "", groupId: null };

function termFrom(draft: Draft, base?: GlossaryTerm): GlossaryTerm {
  return {
    id: null,
    pos: "TechnicalTerm",
    commonMistakes: [],
    useLlm: false,
    ...base,
    // A changed surface is its own normalised form again.
    normalized: base && base.surface === draft.surface ? base.normalized : draft.surface,
    surface: draft.surface,
    reading: draft.reading,
    groupId: draft.groupId,
  };
}

// The fields of a new or edited term; the reading can be generated from the surface.
function TermForm(props: {
  id: string;
  initial: Draft;
  groups: GlossaryGroup[];
  submitLabel: string;
  onSubmit(draft: Draft): Promise<boolean>;
  onCancel?: () => void;
}) {
  const { ipc } = useServices();
  const [draft, setDraft] = useState<Draft>(props.initial);
  const [failure, setFailure] = useState<string | null>(null);
  const generate = async () => {
    try {
      const reading = (await ipc.invoke("transcript_generate_reading_for_glossary_term", { surface: draft.surface })) as string;
      setDraft((d) => ({ ...d, reading }));
      setFailure(null);
    } catch (rejection) {
      setFailure(errorText(rejection));
    }
  };
  return (
    <form
      id={props.id}
      class="control"
      onSubmit={(event) => {
        event.preventDefault();
        void props.onSubmit(draft).then((done) => done && !props.onCancel && setDraft(EMPTY));
      }}
    >
      <label>
        {ja.settings.surface}
        <input name="surface" value={draft.surface} onInput={(e) => setDraft({ ...draft, surface: e.currentTarget.value })} />
      </label>
      <button type="button" name="generate-reading" disabled={draft.surface === ""} onClick={() => void generate()}>
        {ja.settings.generateReading}
      </button>
      <label>
        {ja.settings.reading}
        <input name="reading" value={draft.reading} onInput={(e) => setDraft({ ...draft, reading: e.currentTarget.value })} />
      </label>
      <label>
        {ja.settings.group}
        <select
          name="group"
          value={JSON.stringify(draft.groupId)}
          onChange={(e) => setDraft({ ...draft, groupId: JSON.parse(e.currentTarget.value) as number | null })}
        >
          <option value="null">{ja.settings.noGroup}</option>
          {props.groups.map((group) => (
            <option key={group.id} value={JSON.stringify(group.id)}>
              {group.name}
            </option>
          ))}
        </select>
      </label>
      <button type="submit" disabled={draft.surface === ""}>
        {props.submitLabel}
      </button>
      {props.onCancel && (
        <button type="button" onClick={props.onCancel}>
          {ja.settings.cancelEdit}
        </button>
      )}
      <ErrorText id={`${props.id}-error`} text={failure} />
    </form>
  );
}

export function GlossaryTab() {
  const { ipc } = useServices();
  const groups = useAnswer<GlossaryGroup[]>("transcript_get_all_glossary_groups");
  const terms = useAnswer<GlossaryTerm[]>("transcript_get_all_glossary_terms");
  const chosen = useSetting<number[]>("settings_get_glossary_term_group_ids", "settings_set_glossary_term_group_ids", "groupIds");
  const [groupName, setGroupName] = useState("");
  const [editing, setEditing] = useState<number | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  // Runs one change and reads both lists again; answers whether it succeeded.
  const change = async (action: () => Promise<unknown>): Promise<boolean> => {
    let done = false;
    try {
      await action();
      setFailure(null);
      done = true;
    } catch (rejection) {
      setFailure(errorText(rejection));
    }
    await Promise.all([groups.reload(), terms.reload()]);
    return done;
  };
  const groupList = groups.value ?? [];
  const groupNameOf = (id: number | null) => groupList.find((g) => g.id === id)?.name ?? ja.settings.noGroup;

  return (
    <>
      <ErrorText id="glossary-error" text={failure ?? groups.error ?? terms.error ?? chosen.error} />
      <fieldset>
        <legend>{ja.settings.glossaryGroups}</legend>
        <form
          class="control"
          onSubmit={(event) => {
            event.preventDefault();
            void change(() => ipc.invoke("transcript_create_glossary_group", { name: groupName })).then(
              (done) => done && setGroupName(""),
            );
          }}
        >
          <label>
            {ja.settings.newGroup}
            <input id="new-group-name" value={groupName} onInput={(e) => setGroupName(e.currentTarget.value)} />
          </label>
          <button type="submit" id="create-group" disabled={groupName === ""}>
            {ja.settings.createGroup}
          </button>
        </form>
        <ul id="glossary-groups">
          {groupList.map((group) => (
            <li key={group.id} class="control">
              <span>{group.name}</span>
              <label>
                <input
                  type="checkbox"
                  checked={chosen.value?.includes(group.id) ?? false}
                  disabled={chosen.value === undefined}
                  onChange={(e) => {
                    const others = (chosen.value ?? []).filter((id) => id !== group.id);
                    void chosen.set(e.currentTarget.checked ? [...others, group.id] : others);
                  }}
                />
                {ja.settings.useGroup}
              </label>
              <button
                type="button"
                aria-label={`${ja.settings.deleteGroup}: ${group.name}`}
                onClick={() => void change(() => ipc.invoke("transcript_delete_glossary_group", { groupId: group.id }))}
              >
                {ja.settings.deleteGroup}
              </button>
            </li>
          ))}
        </ul>
      </fieldset>
      <fieldset>
        <legend>{ja.settings.terms}</legend>
        <TermForm
          id="new-term"
          initial={EMPTY}
          groups={groupList}
          submitLabel={ja.settings.addTerm}
          onSubmit={(draft) => change(() => ipc.invoke("transcript_add_glossary_term", { term: termFrom(draft) }))}
        />
        <ul id="glossary-terms">
          {(terms.value ?? []).map((term) =>
            editing === term.id ? (
              <li key={term.id}>
                <TermForm
                  id={`edit-term-${term.id}`}
                  initial={{ surface: term.surface, reading: term.reading, groupId: term.groupId }}
                  groups={groupList}
                  submitLabel={ja.settings.saveTerm}
                  onCancel={() => setEditing(null)}
                  onSubmit={async (draft) => {
                    const done = await change(() =>
                      ipc.invoke("transcript_update_glossary_term", { id: term.id, term: termFrom(draft, term) }),
                    );
                    if (done) setEditing(null);
                    return done;
                  }}
                />
              </li>
            ) : (
              <li key={term.id} class="control glossary-term">
                <span class="term-surface">{term.surface}</span>
                <span class="term-reading">{term.reading}</span>
                <span class="term-group">{groupNameOf(term.groupId)}</span>
                <button type="button" aria-label={`${ja.settings.editTerm}: ${term.surface}`} onClick={() => setEditing(term.id)}>
                  {ja.settings.editTerm}
                </button>
                <button
                  type="button"
                  aria-label={`${ja.settings.deleteTerm}: ${term.surface}`}
                  onClick={() => void change(() => ipc.invoke("transcript_delete_glossary_term", { id: term.id }))}
                >
                  {ja.settings.deleteTerm}
                </button>
              </li>
            ),
          )}
        </ul>
      </fieldset>
    </>
  );
}
