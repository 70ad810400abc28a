/**
 * RAG 全体の構成（モード/埋め込み/ストア/再ランク/チャンク等）
 */
export type RagConfig = {
  /**
   * 検索モード
   */
  mode: RagMode;
  /**
   * 埋め込みモデル
   */
  embedder: EmbedderConfig;
  /**
   * ベクトルストア
   */
  vectorStore: VectorStoreConfig;
  /**
   * 全文検索ストア（hybrid でのみ使い、vectorOnly では無視する）
   */
  lexicalStore: LexicalStoreConfig | null;
  /**
   * インデックスした全アイテム・チャンクのテキストと参照情報を保持するストア
   */
  metadataStore: MetadataStoreConfig;
  /**
   * 融合後のヒットの再ランク（なければ再ランクしない）
   */
  reranker: RerankerConfig | null;
  /**
   * 仮の回答によるクエリ拡張（なければ拡張しない）
   */
  queryAugment?: QueryAugmentConfig | null;
  /**
   * ドキュメントのチャンク分割
   */
  chunker: ChunkerConfig;
  /**
   * 件数を指定しない呼び出し元に返す既定のヒット数
   */
  topK: number;
  /**
   * hybrid での RRF の定数 k（なければ 60）
   */
  rrfK: number | null;
  /**
   * MMR による多様性選択の重み 0.0〜1.0（なければ選択しない）
   */
  mmrLambda: number | null;
  /**
   * 多様性選択に渡す候補数が top_k の何倍か（なければ 3）
   */
  mmrCandidateMultiplier: number | null;
  /**
   * 取り込み時の埋め込みバッチサイズ（なければ埋め込みモデルの推奨値、それもなければ 64）
   */
  ingestBatch: number | null;
  /**
   * ストリーミング取り込み: 各バッチを埋め込み直後にストアへ書き込む
   */
  ingestStreaming: boolean;
  /**
   * サイズと更新時刻が取り込み済みのものと同じファイルを飛ばす
   */
  ingestSkipExisting: boolean;
  /**
   * コーパスの取り込みマニフェストの保存先
   */
  ingestManifestPath: String | null;
  /**
   * ヒットの親・周辺チャンクへの拡張（なければ拡張しない）
   */
  contextExpansion?: ContextExpansionConfig | null;
  /**
   * 会話を踏まえた自己完結したクエリへの書き換え（なければ質問をそのまま使う）
   */
  conditionalRewrite?: ConditionalRewriteConfig | null;
  /**
   * 議事録の要約から決定事項・アクションアイテム・期限を取り込み、検索時にヒットへ加える（なければどちらも行わない）
   */
  meetingGraph?: MeetingGraphConfig | null;
  /**
   * 直近の会話をクエリに単純連結する（条件付き書き換えがクエリを作らないときだけ使う。なければ質問をそのまま使う）
   */
  historyConcat?: HistoryConcatConfig | null;
};

/**
 * パイプラインの動作モード
 */
export type RagMode =
  /**
   * ベクトル検索のみ（全文検索ストアは使わない）
   */
  | "vectorOnly"
  /**
   * ベクトル検索と全文検索を RRF で融合する
   */
  | "hybrid";

/**
 * 埋め込みの構成
 */
export type EmbedderConfig =
  /**
   * ファイルで指定する ONNX 埋め込みモデル
   */
  | {
    type: "onnx";
    /**
     * ONNX モデルファイルのパス
     */
    onnx_path: String;
    /**
     * トークナイザー（SentencePiece モデル）のパス
     */
    sp_model_path: String;
    /**
     * トークナイズ後の最大トークン数（超過分は切り詰め）
     */
    max_len: number;
    /**
     * パディングトークンのID
     */
    pad_id: number;
    /**
     * 系列開始トークンのID
     */
    bos_id: number;
    /**
     * 系列終了トークンのID
     */
    eos_id: number;
    /**
     * 出力される埋め込みの次元
     */
    dim: number;
    /**
     * 取り込み時の埋め込みに使うバッチサイズ
     */
    batch: number;
  }
  /**
   * アプリに組み込まれた埋め込みモデル
   * 既定パラメータ: max_len=512, pad=3, bos=1, eos=2, dim=256, batch=16
   */
  | {
    type: "builtInRuri30mStatV3";
  }
  /**
   * 動作確認・テスト用のハッシュ埋め込み
   */
  | {
    type: "mock";
    /**
     * 埋め込みの次元
     */
    dim: number;
    /**
     * 入力テキストをハッシュする疑似語彙のサイズ
     */
    vocab: number;
  };

export type String = string;

/**
 * ベクトルストアの構成
 */
export type VectorStoreConfig =
  /**
   * メモリ上のベクトルストア（テストや小規模な用途向け）
   */
  | {
    type: "memory";
    /**
     * 埋め込みの次元（保持するベクトルの長さ）
     */
    dim: number;
  }
  /**
   * ベクトルをディスク上のテーブルに保持する永続ベクトルストア
   */
  | {
    type: "persistent";
    /**
     * ベクトルストアの場所（通常はディレクトリのパス）
     */
    uri: String;
    /**
     * ストア内のテーブル名
     */
    table: String;
    /**
     * テーブルのスキーマで宣言する埋め込みの次元
     */
    dim: number;
    /**
     * 近傍検索の方式。省略時は Auto（exact_below_chunks = 20000）
     */
    vector_search_policy?: VectorSearchPolicyConfig | null;
  };

/**
 * 永続ベクトルストアの近傍検索の方式
 */
export type VectorSearchPolicyConfig =
  /**
   * 近似（ANN）インデックスを使わず、全ベクトルを厳密に走査する
   */
  | {
    type: "exact";
  }
  /**
   * これまで既定だった ANN 設定
   */
  | {
    type: "annCurrent";
  }
  /**
   * 再現率を高めるよう調整した ANN 設定
   */
  | {
    type: "annHighRecall";
  }
  /**
   * 行数（チャンク数）が exact_below_chunks 未満の間は Exact、以上では AnnHighRecall
   */
  | {
    type: "auto";
    /**
     * この行数未満の間は厳密検索を行う
     */
    exact_below_chunks: number;
  };

/**
 * 全文検索ストアの構成（ハイブリッドモードでのみ使う）
 */
export type LexicalStoreConfig =
  /**
   * index_dir に置いた全文インデックスでの BM25 語彙検索
   */
  | {
    type: "fullText";
    /**
     * 全文インデックスのディレクトリ
     */
    index_dir: String;
    /**
     * ハイブリッド検索で照会するフィールド（省略時は surfaceOnly）
     */
    lexical_mode: LexicalMode;
  };

/**
 * ハイブリッド検索でどの語彙フィールドを使うかを制御します。
 *
 * `SurfaceAndYomi`の閾値・効果はLABのベンチマークで検証されたものであり、PRODUCTでは
 * 未検証です。既定は従来どおりの`SurfaceOnly`（読みフィールドは無視）で挙動不変です。
 */
export type LexicalMode =
  /**
   * 表記テキストのみを検索する（従来どおりの挙動）。
   */
  | "surfaceOnly"
  /**
   * 表記テキストに加え、日本語の読み（yomi）フィールドも検索する。
   */
  | "surfaceAndYomi";

/**
 * アイテムとチャンクのテキスト・参照情報を保持するストアの構成
 */
export type MetadataStoreConfig =
  /**
   * SQLite データベースファイルに保持するアイテムメタデータストア
   */
  | {
    type: "sqlite";
    /**
     * SQLite データベースファイルのパス
     */
    path: String;
  };

/**
 * 再ランカーの構成
 */
export type RerankerConfig =
  /**
   * 再ランクしない（ヒットはスコア順のまま）
   */
  | {
    type: "none";
  }
  /**
   * ファイルで指定する ONNX クロスエンコーダー
   */
  | {
    type: "onnx";
    /**
     * ONNX モデルファイルのパス
     */
    onnx_path: String;
    /**
     * トークナイザー（SentencePiece モデル）のパス
     */
    sp_model_path: String;
    /**
     * トークナイズ後の最大トークン数
     */
    max_len: number;
    /**
     * パディングトークンのID
     */
    pad_id: number;
    /**
     * 系列開始トークンのID
     */
    bos_id: number;
    /**
     * 系列終了トークンのID
     */
    eos_id: number;
    /**
     * モデル内部表現の次元
     */
    dim: number;
    /**
     * 推論のバッチサイズ
     */
    batch: number;
    /**
     * 入力長が可変のモデルに使う固定の系列長（必要なモデルでのみ指定）
     */
    model_seq: number | null;
    /**
     * true のとき出力にシグモイドを掛け、スコアを 0〜1 にする
     */
    use_sigmoid: boolean;
  }
  /**
   * アプリに組み込まれた再ランカー
   * 既定パラメータ: max_len=512, pad=3, bos=1, eos=2, dim=256, batch=16, use_sigmoid=false
   */
  | {
    type: "builtInJapaneseXSmallV2Stat";
  };

/**
 * 検索前のクエリ拡張の構成（省略時は拡張しない）
 */
export type QueryAugmentConfig =
  /**
   * HyDE（Hypothetical Document Embeddings）: 言語モデルが仮の回答を書き、検索クエリをそれで拡張する
   */
  | {
    type: "hyde";
    /**
     * 使う言語モデルの種類。None のときは利用できる言語モデルを探す
     */
    model_type: AIModelType | null;
  };

/**
 * AIモデルの種類を表す列挙型
 * 新たなAIモデルを追加する際には、ここに追加してください。
 */
export type AIModelType =
  /**
   * Whisper Large V3
   */
  | "TranscribeHighPrecision"
  /**
   * Whisper Large V3 Turbo
   */
  | "TranscribeHighPrecisionTurbo"
  /**
   * Parakeet TDT CTC 0.6B (日本語専用)
   */
  | "TranscribeParakeetJa"
  /**
   * Cohere Transcribe ONNX INT8
   */
  | "TranscribeCohereMultilingual"
  /**
   * Whisper Small
   */
  | "TranscribeLightWeight"
  /**
   * Reason Speech K2
   */
  | "TranscribeLightWeightJa"
  /**
   * Qwen3-30B-A3B-Instruct-2507 (GGUF)
   */
  | "LLMQwen3_30BA3BInstruct2507"
  /**
   * GPT-OSS 20B (GGUF)
   */
  | "LLMGptOss20b"
  /**
   * Qwen3-4B-Instruct-2507 (GGUF)
   */
  | "LLMQwen3_4BInstruct2507"
  /**
   * Qwen3-1.7B (GGUF)
   */
  | "LLMQwen3_1_7B"
  /**
   * Qwen3.5 4B
   */
  | "LLMQwen3_5_4B"
  /**
   * Qwen3.6 35B A3B
   */
  | "LLMQwen3_6_35BA3B"
  /**
   * TinySwallow 1.5B Instruct
   */
  | "LLMLightWeightJa"
  /**
   * Gemma X2 28.2B (GGUF)
   */
  | "TranslateGemmaX2_28_2B"
  /**
   * TranslateGemma 4B (GGUF)
   */
  | "TranslateGemma4B"
  /**
   * Gemma4 26B A4B it (GGUF)
   */
  | "Gemma4_26B_A4B_IT"
  /**
   * Gemma4 12B it (GGUF)
   */
  | "Gemma4_12B_IT"
  /**
   * Gemma4 E4B it (GGUF)
   */
  | "Gemma4_E4B_IT"
  /**
   * Gemma4 E2B it (GGUF)
   */
  | "Gemma4_E2B_IT";

/**
 * ドキュメントをチャンクに分割する設定（文字数は Unicode のコードポイント数）
 */
export type ChunkerConfig = {
  /**
   * 1チャンクの最大文字数
   */
  max_chars: number;
  /**
   * 連続するチャンク間で重ねる文字数
   */
  overlap: number;
  /**
   * 分割方式（省略時は Sentence）
   */
  strategy: ChunkerStrategy;
};

/**
 * チャンク分割の方式
 */
export type ChunkerStrategy =
  /**
   * 文字数で単純に分割する（オーバーラップ付き）。どんなテキストにも使える
   */
  | "FixedSize"
  /**
   * 句読点や改行で分割し、文をなるべく保つ。日本語などの自然言語テキスト向け（既定）
   */
  | "Sentence";

/**
 * 検索ヒットのコンテキスト拡張の設定
 */
export type ContextExpansionConfig = {
  /**
   * 拡張方式
   */
  strategy: ContextExpansion;
  /**
   * Neighbors と FullParent で、拡張後の文字数がこれを超えるときはヒットをそのまま返す（情報を失わないため）
   */
  maxParentChars: number;
};

/**
 * 検索ヒットを周辺・親チャンクへ広げる方式
 */
export type ContextExpansion =
  /**
   * ヒットしたチャンクをそのまま使う（既定の動作）
   */
  | {
    type: "childOnly";
  }
  /**
   * ヒットの前後のチャンクを同じドキュメントから連結する
   */
  | {
    type: "neighbors";
    /**
     * ヒットの前に含めるチャンク数
     */
    before: number;
    /**
     * ヒットの後に含めるチャンク数
     */
    after: number;
  }
  /**
   * ヒットが属するドキュメント（同じ doc_id）の全チャンクを連結する
   */
  | {
    type: "fullParent";
  }
  /**
   * 同じ doc_id のヒットが min_children 件以上あるとき、ドキュメント全体を1件にまとめる
   */
  | {
    type: "autoMerge";
    /**
     * まとめるのに必要な、同じ doc_id のヒットの最小件数
     */
    min_children: number;
    /**
     * まとめた文字数がこれを超えるときはまとめず、ヒットをそのまま返す
     */
    max_parent_chars: number;
  };

/**
 * 会話履歴を踏まえて質問を自己完結した検索クエリに書き換える設定
 * 履歴に以前のユーザー発話がないときは書き換えない
 */
export type ConditionalRewriteConfig = {
  /**
   * 書き換えに使う言語モデルの種類。None のときは利用できる言語モデルを探す
   */
  modelType: AIModelType | null;
};

/**
 * 議事録の要約から決定事項・アクションアイテム・期限を取り込み、検索結果に関連ノードを加える設定
 */
export type MeetingGraphConfig = {
  /**
   * 1回の検索で1つの会議（文字起こし履歴ID）から加えるノードの最大数
   */
  maxRelatedNodesPerMeeting: number;
};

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

