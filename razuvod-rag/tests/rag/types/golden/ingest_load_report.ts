/**
 * ディレクトリインジェスト時の読み込み診断。
 */
export type IngestLoadReport = {
  /**
   * 処理対象候補ファイル数。
   */
  totalFiles: number;
  /**
   * 少なくとも1つの `Document` を生成できたファイル数。
   */
  indexedFiles: number;
  /**
   * 本文が空、抽出可能テキスト無しなどでスキップしたファイル。
   */
  skippedFiles: List<IngestFileIssue>;
  /**
   * 読み込み・抽出に失敗したファイル。
   */
  failedFiles: List<IngestFileIssue>;
  /**
   * テキストファイルで採用した文字コード。
   */
  detectedEncodings: List<IngestDetectedEncoding>;
  /**
   * 索引したPDFのうち、内容を読めず除いたページ。
   */
  unreadablePages: List<IngestPageIssue>;
};

/**
 * ファイルが読み込めなかった、または索引対象になる本文が無かった理由。
 */
export type IngestFileIssue = {
  /**
   * 絶対パス。
   */
  path: String;
  /**
   * 拡張子。
   */
  ext: String;
  /**
   * 機械判定用の理由コード。
   */
  reason: String;
  /**
   * 表示用の説明。
   */
  message: String;
};

export type String = string;

export type List<T> = T[];

/**
 * テキストファイルで検出された文字コード。
 */
export type IngestDetectedEncoding = {
  /**
   * 絶対パス。
   */
  path: String;
  /**
   * 拡張子。
   */
  ext: String;
  /**
   * 検出・採用された文字コード。
   */
  encoding: String;
};

/**
 * 内容を読めず索引から除いたPDFのページ。
 */
export type IngestPageIssue = {
  /**
   * 絶対パス。
   */
  path: String;
  /**
   * 拡張子。
   */
  ext: String;
  /**
   * 1始まりのページ番号。
   */
  pageIndex: number;
  /**
   * 表示用の説明。
   */
  message: String;
};

