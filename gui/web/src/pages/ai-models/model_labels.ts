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

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB"];

// Bytes as the page shows sizes, in units of 1000: one decimal from GB up ("1.5 GB"), whole
// numbers below ("320 MB"). A value that rounds to 1000 is shown in the next unit ("1.0 GB").
export function sizeText(bytes: number): string {
  let value = bytes;
  for (let unit = 0; ; unit++) {
    const shown = value.toFixed(unit >= 3 ? 1 : 0);
    if (Number(shown) < 1000 || unit === SIZE_UNITS.length - 1) return `${shown} ${SIZE_UNITS[unit]}`;
    value /= 1000;
  }
}
