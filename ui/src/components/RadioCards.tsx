import { useId, useRef } from "preact/hooks";

export interface RadioChoice<T extends string> {
  id: T;
  title: string;
  note: string;
}

const NEXT: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

// A group of choices shown as cards. One tab stop for the group (the chosen card); the arrow keys move
// between the cards and Space or Enter chooses, so that moving never starts what choosing starts. Each
// card's name is its title and its note is its description, so a screen reader says them apart.
export function RadioCards<T extends string>({ label, choices, value, disabled, onChoose, class: cls }: {
  label: string;
  choices: ReadonlyArray<RadioChoice<T>>;
  value: T;
  disabled?: boolean;
  onChoose: (id: T) => void;
  class: string;
}) {
  const group = useRef<HTMLDivElement>(null);
  const id = useId();
  const onKeyDown = (e: KeyboardEvent) => {
    const step = NEXT[e.key];
    if (!step || !group.current) return;
    e.preventDefault();
    const cards = [...group.current.querySelectorAll<HTMLButtonElement>("[role=radio]")];
    const at = cards.indexOf(document.activeElement as HTMLButtonElement);
    cards[(at + step + cards.length) % cards.length]?.focus();
  };
  return (
    <div class={cls} role="radiogroup" aria-label={label} ref={group} onKeyDown={onKeyDown}>
      {choices.map((c) => (
        <button type="button" key={c.id} role="radio" aria-checked={value === c.id} tabIndex={value === c.id ? 0 : -1}
          aria-labelledby={`${id}-${c.id}-title`} aria-describedby={`${id}-${c.id}-note`}
          class={`radio-card ${value === c.id ? "selected" : ""}`} disabled={disabled} onClick={() => onChoose(c.id)}>
          <strong id={`${id}-${c.id}-title`}>{c.title}</strong>
          <small id={`${id}-${c.id}-note`}>{c.note}</small>
        </button>
      ))}
    </div>
  );
}
