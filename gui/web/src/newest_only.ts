// Orders overlapping reads of one value: each read starts with `begin()`, and its answer may be
// shown only while `isNewest()` holds, so an older read that answers late never overwrites a
// newer one.
export function newestOnly(): () => { isNewest(): boolean } {
  let started = 0;
  return () => {
    const mine = ++started;
    return { isNewest: () => mine === started };
  };
}
