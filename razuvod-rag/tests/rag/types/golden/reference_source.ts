/**
 * 参照元の種類。
 * 参照元そのものと、その中の位置とを分けて持つ検索層の標準内部表現。
 * 検索対象をテキストチャンクに限らないためのもの。
 */
export type ReferenceSource =
  /**
   * ローカルファイル
   */
  | {
    type: "file";
    /**
     * RAG チャットソースのID
     */
    sourceId: number | null;
    /**
     * 表示名
     */
    name: String;
    /**
     * ドキュメントファイルのパス
     */
    path: String;
    /**
     * ファイルの MIME タイプ
     */
    mimeType: String | null;
  }
  /**
   * 文字起こし履歴のエントリ
   */
  | {
    type: "transcript";
    /**
     * 文字起こし履歴エントリのID
     */
    transcriptId: String;
    /**
     * 表示タイトル
     */
    title: String;
    /**
     * 対応する音声ファイルのパス
     */
    audioPath: String | null;
  }
  /**
   * 議事録
   */
  | {
    type: "meetingRecord";
    /**
     * 議事録のID
     */
    meetingRecordId: String;
    /**
     * 議事録の元になった文字起こし履歴エントリのID
     */
    transcriptId: String | null;
    /**
     * 表示タイトル
     */
    title: String;
  }
  /**
   * チャットに添付されたファイル・画像など
   */
  | {
    type: "chatAttachment";
    /**
     * 添付のID
     */
    attachmentId: String;
    /**
     * 表示名
     */
    name: String;
    /**
     * 添付の MIME タイプ
     */
    mimeType: String | null;
  }
  /**
   * 外部 URI
   */
  | {
    type: "external";
    /**
     * 参照先の URI
     */
    uri: String;
    /**
     * 表示タイトル
     */
    title: String;
  };

export type String = string;

