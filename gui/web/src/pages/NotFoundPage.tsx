import { ja } from "../i18n/ja";
import { START_HASH } from "../routes";

export function NotFoundPage() {
  return (
    <section aria-labelledby="page-title">
      <h1 id="page-title" tabIndex={-1}>{ja.notFound}</h1>
      <a href={START_HASH}>{ja.backToStart}</a>
    </section>
  );
}
