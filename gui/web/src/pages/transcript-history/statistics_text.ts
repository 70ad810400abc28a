// The completion rate as the statistics show it: the back end answers a fraction between 0
// and 1, shown as a percentage with one decimal.
export function completionRateText(rate: number): string {
  return `${(rate * 100).toFixed(1)}%`;
}
