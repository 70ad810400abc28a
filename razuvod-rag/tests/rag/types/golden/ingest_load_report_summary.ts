/**
 * ソース一覧向けの軽量な読み込み診断サマリ。
 */
export type IngestLoadReportSummary = {
  /**
   * 処理対象候補ファイル数。
   */
  totalFiles: number;
  /**
   * 少なくとも1つの `Document` を生成できたファイル数。
   */
  indexedFiles: number;
  /**
   * 本文が空、抽出可能テキスト無しなどでスキップしたファイル数。
   */
  skippedFileCount: number;
  /**
   * 読み込み・抽出に失敗したファイル数。
   */
  failedFileCount: number;
  detectedEncodingCounts: List<IngestEncodingCount>;
};

/**
 * 文字コードごとの検出件数。
 */
export type IngestEncodingCount = {
  /**
   * 検出・採用された文字コード。
   */
  encoding: String;
  /**
   * 件数。
   */
  count: number;
};

export type String = string;

export type List<T> = T[];

