// The four speech models the core can download.
export const speechModels = [
  { id: "tiny", name: "Tiny", size: "75 MB" },
  { id: "base", name: "Base", size: "142 MB" },
  { id: "small", name: "Small", size: "466 MB" },
  { id: "medium", name: "Medium", size: "1.5 GB" },
];

// The speech model a new user's settings name.
export const defaultSpeechModel = "Base";

export const modelFileName = (name) => `ggml-${String(name).toLowerCase()}.bin`;

// Put into a settings record before the saved one is loaded.
export const defaultOpenAiModel = "gpt-6.1-terra";
