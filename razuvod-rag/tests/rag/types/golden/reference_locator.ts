/**
 * 参照元の中の位置
 */
export type ReferenceLocator =
  /**
   * テキストファイルなどの文字範囲
   */
  | {
    type: "textSpan";
    /**
     * 開始文字オフセット
     */
    charStart: number;
    /**
     * 終了文字オフセット
     */
    charEnd: number;
  }
  /**
   * PDF ページ内テキストの文字範囲
   */
  | {
    type: "pdfPageTextSpan";
    /**
     * 1-origin ページ番号。
     */
    pageIndex: number;
    /**
     * ページ内の開始文字オフセット
     */
    charStart: number;
    /**
     * ページ内の終了文字オフセット
     */
    charEnd: number;
  }
  /**
   * DOCX 段落内テキストの文字範囲
   */
  | {
    type: "docxParagraphTextSpan";
    /**
     * 1-origin 段落番号。
     */
    paraIndex: number;
    /**
     * 段落内の開始文字オフセット
     */
    charStart: number;
    /**
     * 段落内の終了文字オフセット
     */
    charEnd: number;
  }
  /**
   * PDF ページ上の矩形領域
   */
  | {
    type: "pdfPageRegion";
    /**
     * 1-origin ページ番号。
     */
    pageIndex: number;
    /**
     * 矩形 [x, y, width, height]
     */
    bbox: [number, number, number, number];
  }
  /**
   * 画像内の矩形領域
   */
  | {
    type: "imageRegion";
    /**
     * 矩形 [x, y, width, height]。値がなければ画像全体を指す
     */
    bbox: [number, number, number, number] | null;
  }
  /**
   * 音声・動画の時間範囲
   */
  | {
    type: "timeRange";
    /**
     * 開始時刻（ミリ秒）
     */
    startMs: number;
    /**
     * 終了時刻（ミリ秒）
     */
    endMs: number;
  }
  /**
   * 文字起こしセグメントの範囲
   */
  | {
    type: "transcriptSegmentRange";
    /**
     * 最初のセグメントのID
     */
    startSegmentId: String;
    /**
     * 最後のセグメントのID
     */
    endSegmentId: String;
    /**
     * 開始時刻（ミリ秒）
     */
    startMs: number | null;
    /**
     * 終了時刻（ミリ秒）
     */
    endMs: number | null;
  }
  /**
   * 議事録のセクション
   */
  | {
    type: "meetingRecordSection";
    /**
     * セクションのID
     */
    sectionId: String;
    /**
     * セクションの見出し
     */
    heading: String | null;
  }
  /**
   * 参照元ドキュメント全体
   */
  | {
    type: "wholeSource";
  };

export type String = string;

