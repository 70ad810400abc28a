// Values with their labels, as a description list of label-value pairs.
export function LabelledValues({
  rows,
  id,
  className,
  label,
}: {
  rows: [string, string | number][];
  id?: string;
  className: string;
  label?: string;
}) {
  return (
    <dl id={id} class={className} aria-label={label}>
      {rows.map(([name, value]) => (
        <div key={name}>
          <dt>{name}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
