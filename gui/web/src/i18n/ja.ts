// The page's own texts. Texts that come from the back-end are shown as they arrive.
export const ja = {
  appName: "Razuvod",
  navigation: "ナビゲーション",
  pages: {
    transcript: "文字起こし",
    transcriptHistory: "履歴",
    rag: "チャット",
    settings: "設定",
    aiModels: "AIモデル",
  },
  notFound: "ページが見つかりません",
  backToStart: "文字起こしに戻る",
  status: "状態",
  transcriberStatus: {
    Ready: "待機中",
    Loading: "読み込み中",
    Error: "エラー",
    Finished: "完了",
    Transcribing: "文字起こし中",
  } as Record<string, string>,
  transcriberUnknown: "未開始",
  engineErrors: "エンジンのエラー",
  clearEngineErrors: "エラーを消去",
  inputDevices: "入力デバイス",
  reloadInputDevices: "入力デバイスを読み込む",
  loading: "読み込み中…",
  noDevices: "入力デバイスがありません",
  closing: "終了処理中です…",
  forceExitWarning:
    "終了処理に時間がかかっています。強制終了すると、録音中のデータが不完全になる可能性があります。",
  forceExitFailedWarning: "強制終了すると、録音中のデータが不完全になる可能性があります。",
  forceExit: "強制終了",
};
