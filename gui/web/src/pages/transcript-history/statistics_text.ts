// The completion rate as the statistics show it: the back end answers a fraction between 0
// and 1, shown as a percentage with one decimal.
export function completionRateText(rate: number): string {
  return `${(rate * 100).toFixed(1)}%`;
}

// A length as every page of the history shows it, the form the totals come in: "MM:SS" under an
// hour, "HH:MM:SS" from one on; a negative or fractional count of seconds is cut to whole ones.
export function durationText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, "0");
  const clock = `${pad(Math.floor(whole / 60) % 60)}:${pad(whole % 60)}`;
  return whole < 3600 ? clock : `${pad(Math.floor(whole / 3600))}:${clock}`;
}
