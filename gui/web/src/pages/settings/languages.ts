import type { Language } from "../../generated/bindings";

// The languages a transcript can be translated into, with their names: every Language but
// automatic detection and the unknown language, which name no target.
export const TRANSLATION_TARGETS: readonly { value: Language; label: string }[] = [
  { value: "Arabic", label: "アラビア語" },
  { value: "Bengali", label: "ベンガル語" },
  { value: "Czech", label: "チェコ語" },
  { value: "German", label: "ドイツ語" },
  { value: "English", label: "英語" },
  { value: "Spanish", label: "スペイン語" },
  { value: "Persian", label: "ペルシア語" },
  { value: "French", label: "フランス語" },
  { value: "Hebrew", label: "ヘブライ語" },
  { value: "Hindi", label: "ヒンディー語" },
  { value: "Indonesian", label: "インドネシア語" },
  { value: "Italian", label: "イタリア語" },
  { value: "Japanese", label: "日本語" },
  { value: "Khmer", label: "クメール語" },
  { value: "Korean", label: "韓国語" },
  { value: "Lao", label: "ラオ語" },
  { value: "Malay", label: "マレー語" },
  { value: "Burmese", label: "ビルマ語" },
  { value: "Dutch", label: "オランダ語" },
  { value: "Polish", label: "ポーランド語" },
  { value: "Portuguese", label: "ポルトガル語" },
  { value: "Russian", label: "ロシア語" },
  { value: "Thai", label: "タイ語" },
  { value: "Tagalog", label: "タガログ語" },
  { value: "Turkish", label: "トルコ語" },
  { value: "Urdu", label: "ウルドゥー語" },
  { value: "Vietnamese", label: "ベトナム語" },
  { value: "Chinese", label: "中国語" },
];

// The languages speech is recognised in, by the codes the transcription setting holds.
export const TRANSCRIPTION_LANGUAGES: readonly { value: string; label: string }[] = [
  { value: "ja", label: "日本語" },
  { value: "en", label: "英語" },
  { value: "zh", label: "中国語" },
  { value: "ko", label: "韓国語" },
  { value: "auto", label: "自動検出" },
];
