/**
 * 会話履歴を連結して検索クエリを作る設定。
 * LLM を使わないフォールバックで、設定の条件付きリライトが発火しなかった場合にのみ使われる。
 */
export type HistoryConcatConfig = {
  /**
   * 直近何件のユーザー発話（とそれに紐づくアシスタント発話）を考慮するか。
   */
  maxTurns: number;
  /**
   * ユーザー発話を連結対象に含めるか。
   */
  includeUser: boolean;
  /**
   * アシスタント発話を連結対象に含めるか。
   */
  includeAssistant: boolean;
  /**
   * 連結後のクエリ全体の最大文字数。
   */
  maxChars: number;
};

