import type { AIModelType } from "../../generated/bindings";

// Each model's name on the page.
export const MODEL_LABELS: Record<AIModelType, string> = {
  TranscribeHighPrecision: "高精度 (Whisper Large V3)",
  TranscribeHighPrecisionTurbo: "高精度・高速 (Whisper Large V3 Turbo)",
  TranscribeParakeetJa: "日本語専用 (Parakeet TDT CTC 0.6B)",
  TranscribeCohereMultilingual: "多言語 (Cohere Transcribe)",
  TranscribeLightWeight: "軽量 (Whisper Small)",
  TranscribeLightWeightJa: "日本語・軽量 (ReazonSpeech K2)",
  LLMQwen3_30BA3BInstruct2507: "Qwen3 30B A3B Instruct",
  LLMGptOss20b: "GPT-OSS 20B",
  LLMQwen3_4BInstruct2507: "Qwen3 4B Instruct",
  LLMQwen3_1_7B: "Qwen3 1.7B (軽量)",
  LLMQwen3_5_4B: "Qwen3.5 4B",
  LLMQwen3_6_35BA3B: "Qwen3.6 35B A3B",
  LLMLightWeightJa: "日本語・軽量 (TinySwallow 1.5B)",
  TranslateGemmaX2_28_2B: "翻訳 (Gemma X2 28.2B)",
  TranslateGemma4B: "翻訳 (TranslateGemma 4B)",
  Gemma4_26B_A4B_IT: "Gemma4 26B A4B",
  Gemma4_12B_IT: "Gemma4 12B",
  Gemma4_E4B_IT: "Gemma4 E4B",
  Gemma4_E2B_IT: "Gemma4 E2B",
};

export function modelLabel(model: AIModelType): string {
  return MODEL_LABELS[model] ?? model;
}

// Bytes as the page shows sizes: "1.5 GB", "320 MB".
export function sizeText(bytes: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}
