#!/usr/bin/python3
"""Writes the filter-bank reference that tests/transcription/speakers_fbank_test.cpp compares with.

The features come from torchaudio's Kaldi-compatible fbank (Debian's python3-torchaudio), with the
settings of our speaker embedding front end: 80 mel bins, 25 ms frames every 10 ms, no dither,
Hamming window, no energy column. The signal is deterministic 16-bit audio: two tones, noise, a
DC step and a stretch of exact silence, 3,250 samples (18 whole frames and a partial one).

Run once by hand and commit the output: /usr/bin/python3 scripts/make_fbank_reference.py
"""
import os
import sys

import numpy as np
import torch
from torchaudio.compliance import kaldi

SAMPLES = 3250
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "fbank_reference.txt")


def signal() -> np.ndarray:
    rng = np.random.RandomState(20240611)
    t = np.arange(SAMPLES) / 16000.0
    x = 6000 * np.sin(2 * np.pi * 440 * t) + 2500 * np.sin(2 * np.pi * 3100 * t + 0.3)
    x += rng.uniform(-400, 400, SAMPLES)
    x[1200:1700] += 3000  # DC step inside some frames
    x[2000:2600] = 0  # exact silence: whole frames at the log floor
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def main() -> None:
    samples = signal()
    features = kaldi.fbank(
        torch.tensor(samples.astype(np.float32))[None],
        num_mel_bins=80,
        frame_length=25.0,
        frame_shift=10.0,
        dither=0.0,
        sample_frequency=16000.0,
        window_type="hamming",
        use_energy=False,
    ).numpy()
    out = sys.argv[1] if len(sys.argv) > 1 else OUT
    with open(out, "w", encoding="ascii") as f:
        f.write("# Kaldi fbank reference made by scripts/make_fbank_reference.py (torchaudio); do not edit.\n")
        f.write(f"samples {len(samples)}\n")
        for i in range(0, len(samples), 20):
            f.write(" ".join(str(int(v)) for v in samples[i:i + 20]) + "\n")
        f.write(f"features {features.shape[0]} {features.shape[1]}\n")
        for row in features:
            for i in range(0, len(row), 10):
                f.write(" ".join(f"{v:.5f}" for v in row[i:i + 10]) + "\n")


if __name__ == "__main__":
    main()
