#!/usr/bin/python3
"""Write a tiny ggml Whisper model that whisper.cpp loads and runs for tests.

Usage:
    make_whisper_fixture.py OUT_PATH     write the model (atomically)
    make_whisper_fixture.py OUT_PATH --pad-to BYTES
                                         the same, padded to exactly BYTES
    make_whisper_fixture.py OUT_PATH --tiny-shape
                                         the same behaviour in the tiny model's shape
                                         (4 + 4 layers, 384 wide, 6 heads), so that it
                                         costs what the tiny model costs to run
    make_whisper_fixture.py --print-text print the text it transcribes

Whatever audio it is given, the model detects language "en" and transcribes
each 30 s window as one segment with the text (note the leading space, as real
Whisper output has):

    " Quorla fixture words."

The segment runs from the window start to 1.00 s after it
(tokens: <|0.00|> " Quorla" " fixture" " words." <|1.00|> <|endoftext|>).
With no_timestamps the same text comes out without the timestamp tokens.

How it works: every weight is set by hand. All attention outputs are zero, so
the encoder (and thus the audio) has no effect and the decoder's next token
depends only on its current token. The decoder MLP turns a one-hot "input" code
of the current token into a large "output" code of the token that must follow,
and the output projection (tied to the token embedding) reads that code back
as a logit of about 50 for the wanted token, 0 for the rest of the vocabulary.
The winner is therefore clear enough that greedy decoding never falls back to
temperature sampling.

All values are small integers or simple fractions, so the file is
byte-for-byte the same on every run and machine. Only numpy and the standard
library are used.
"""

import os
import struct
import sys

import numpy as np

FIXTURE_TEXT = " Quorla fixture words."

GGML_FILE_MAGIC = 0x67676D6C
FTYPE_F16 = 1

# Multilingual vocabulary size: whisper.cpp derives the special token ids
# from it (99 languages, eot 50257, sot 50258, timestamps from 50364).
N_VOCAB = 51865
N_AUDIO_CTX = 1500  # 30 s windows, so timestamps keep their 20 ms step
N_TEXT_CTX = 448
N_STATE = 32
N_HEAD = 2
N_LAYER = 1  # 2 text layers would make whisper.cpp treat it as a distilled model
N_MELS = 80
N_FFT_BINS = 201

# Special token ids as whisper.cpp computes them for N_VOCAB.
TOKEN_EOT = 50257
TOKEN_SOT = 50258
TOKEN_EN = TOKEN_SOT + 1
TOKEN_TRANSLATE = 50358
TOKEN_TRANSCRIBE = 50359
TOKEN_NOT = 50363
TOKEN_BEG = 50364  # <|0.00|>
TOKEN_TS_END = TOKEN_BEG + 50  # <|1.00|>

# Text tokens of the file's own vocabulary, after the 256 byte tokens.
TEXT_WORDS = [b" Quorla", b" fixture", b" words."]
TOKEN_QUORLA, TOKEN_FIXTURE, TOKEN_WORDS = 256, 257, 258
N_FILE_VOCAB = 256 + len(TEXT_WORDS)  # whisper.cpp fills the rest itself

# Which token follows which. The tokens ending a prompt (transcribe, translate,
# notimestamps) start the text; SOT leads to "en" for language detection.
NEXT = {
    TOKEN_SOT: TOKEN_EN,
    TOKEN_TRANSCRIBE: TOKEN_BEG,
    TOKEN_TRANSLATE: TOKEN_BEG,
    TOKEN_NOT: TOKEN_QUORLA,
    TOKEN_BEG: TOKEN_QUORLA,
    TOKEN_QUORLA: TOKEN_FIXTURE,
    TOKEN_FIXTURE: TOKEN_WORDS,
    TOKEN_WORDS: TOKEN_TS_END,
    TOKEN_TS_END: TOKEN_EOT,
}
# After the last word, end of text is the runner-up: it wins when timestamps
# are suppressed (no_timestamps).
SECOND = {TOKEN_WORDS: (TOKEN_EOT, 0.5)}

SOURCES = list(NEXT)
KNOWN = sorted(set(SOURCES) | set(NEXT.values()))
OUT_DIM = {tok: i for i, tok in enumerate(KNOWN)}  # read out as logits
IN_DIM = {tok: len(KNOWN) + i for i, tok in enumerate(SOURCES)}  # drive the MLP
assert len(KNOWN) + len(SOURCES) <= N_STATE

HIDDEN_GAIN = 10.0  # normalised input code (~3.9) -> ~39 before the threshold
HIDDEN_THRESHOLD = -20.0  # leaves ~19 for the matching unit, <= -10 (gelu 0) else
READOUT_GAIN = 10.0  # final layer norm weight on the output dims


def byte_tokens():
    """The 256 single-byte tokens in the byte-level BPE order (220 is b" ")."""
    order = list(range(ord("!"), ord("~") + 1))
    order += list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    order += [b for b in range(256) if b not in order]
    return [bytes([b]) for b in order]


def f32(shape, fill=0.0):
    return np.full(shape, fill, dtype="<f4")


def decoder_weights():
    token_embedding = f32((N_VOCAB, N_STATE))
    for tok in KNOWN:
        token_embedding[tok, OUT_DIM[tok]] = 1.0
        if tok in IN_DIM:
            token_embedding[tok, IN_DIM[tok]] = 1.0

    mlp_0_w = f32((4 * N_STATE, N_STATE))
    mlp_0_b = f32((4 * N_STATE,), HIDDEN_THRESHOLD)
    mlp_2_w = f32((N_STATE, 4 * N_STATE))
    for unit, tok in enumerate(SOURCES):
        mlp_0_w[unit, IN_DIM[tok]] = HIDDEN_GAIN
        mlp_2_w[OUT_DIM[NEXT[tok]], unit] = 1.0
        if tok in SECOND:
            second, weight = SECOND[tok]
            mlp_2_w[OUT_DIM[second], unit] = weight

    ln_w = f32((N_STATE,))
    ln_w[: len(KNOWN)] = READOUT_GAIN
    return token_embedding, mlp_0_w, mlp_0_b, mlp_2_w, ln_w


def use_tiny_shape():
    """Switch to the tiny model's dimensions. Only the first text layer carries the token
    transitions; the later ones are all zero, so they add nothing to the residual stream."""
    global N_STATE, N_HEAD, N_LAYER
    N_STATE, N_HEAD, N_LAYER = 384, 6, 4


def tensors():
    """(name, array) in file order; shapes are numpy order (ggml reversed)."""
    s, out = N_STATE, []
    zeros, ones = (lambda *shape: f32(shape)), (lambda n: f32((n,), 1.0))

    out += [
        ("encoder.positional_embedding", zeros(N_AUDIO_CTX, s)),
        ("encoder.conv1.weight", zeros(s, N_MELS, 3)),
        ("encoder.conv1.bias", zeros(s, 1)),
        ("encoder.conv2.weight", zeros(s, s, 3)),
        ("encoder.conv2.bias", zeros(s, 1)),
        ("encoder.ln_post.weight", ones(s)),
        ("encoder.ln_post.bias", zeros(s)),
    ]
    for i in range(N_LAYER):
        p = f"encoder.blocks.{i}."
        out += [
            (p + "attn_ln.weight", ones(s)),
            (p + "attn_ln.bias", zeros(s)),
            (p + "attn.query.weight", zeros(s, s)),
            (p + "attn.query.bias", zeros(s)),
            (p + "attn.key.weight", zeros(s, s)),
            (p + "attn.value.weight", zeros(s, s)),
            (p + "attn.value.bias", zeros(s)),
            (p + "attn.out.weight", zeros(s, s)),
            (p + "attn.out.bias", zeros(s)),
            (p + "mlp_ln.weight", ones(s)),
            (p + "mlp_ln.bias", zeros(s)),
            (p + "mlp.0.weight", zeros(4 * s, s)),
            (p + "mlp.0.bias", zeros(4 * s)),
            (p + "mlp.2.weight", zeros(s, 4 * s)),
            (p + "mlp.2.bias", zeros(s)),
        ]

    token_embedding, mlp_0_w, mlp_0_b, mlp_2_w, ln_w = decoder_weights()
    out += [
        ("decoder.positional_embedding", zeros(N_TEXT_CTX, s)),
        ("decoder.token_embedding.weight", token_embedding),
        ("decoder.ln.weight", ln_w),
        ("decoder.ln.bias", zeros(s)),
    ]
    for i in range(N_LAYER):
        p = f"decoder.blocks.{i}."
        for attn in ("attn", "cross_attn"):
            out += [
                (p + attn + "_ln.weight", ones(s)),
                (p + attn + "_ln.bias", zeros(s)),
                (p + attn + ".query.weight", zeros(s, s)),
                (p + attn + ".query.bias", zeros(s)),
                (p + attn + ".key.weight", zeros(s, s)),
                (p + attn + ".value.weight", zeros(s, s)),
                (p + attn + ".value.bias", zeros(s)),
                (p + attn + ".out.weight", zeros(s, s)),
                (p + attn + ".out.bias", zeros(s)),
            ]
        first = i == 0
        out += [
            (p + "mlp_ln.weight", ones(s)),
            (p + "mlp_ln.bias", zeros(s)),
            (p + "mlp.0.weight", mlp_0_w if first else zeros(4 * s, s)),
            (p + "mlp.0.bias", mlp_0_b if first else zeros(4 * s)),
            (p + "mlp.2.weight", mlp_2_w if first else zeros(s, 4 * s)),
            (p + "mlp.2.bias", zeros(s)),
        ]
    return out


def is_f32(name, array):
    # Same rule as the reference converter: vectors, conv biases and
    # positional embeddings stay f32, every other matrix is f16.
    return array.ndim < 2 or name.endswith(("conv1.bias", "conv2.bias", "positional_embedding"))


def layer_norm(x):
    return (x - x.mean()) / np.sqrt(x.var() + 1e-5)


def check_transitions():
    """Run the decoder's arithmetic per token and insist on a clear winner.

    With all attention outputs zero the residual stream is the token embedding
    plus the MLP output, so this is the whole forward pass.
    """
    token_embedding, mlp_0_w, mlp_0_b, mlp_2_w, ln_w = decoder_weights()
    for tok in SOURCES:
        x = token_embedding[tok].astype(np.float64)
        h = mlp_0_w @ layer_norm(x) + mlp_0_b
        h = np.where(h <= -10.0, 0.0, h)  # ggml's gelu: exact 0 there, ~identity above 10
        logits = token_embedding @ (ln_w * layer_norm(x + mlp_2_w @ h))
        ranked = np.argsort(-logits, kind="stable")
        assert ranked[0] == NEXT[tok], (tok, ranked[:3])
        assert logits[ranked[0]] > 40.0, (tok, logits[ranked[0]])
        if tok in SECOND:
            assert ranked[1] == SECOND[tok][0] and logits[ranked[1]] > 20.0, (tok, logits[ranked[:3]])


def model_bytes(pad_to=None):
    """The model file; with `pad_to`, one extra vocabulary word (never produced, never looked
    up) makes the file exactly that many bytes, so it can stand in for a published model whose
    size is checked before use."""
    check_transitions()
    parts = [struct.pack("<I", GGML_FILE_MAGIC)]
    parts.append(struct.pack(
        "<11i", N_VOCAB, N_AUDIO_CTX, N_STATE, N_HEAD, N_LAYER,
        N_TEXT_CTX, N_STATE, N_HEAD, N_LAYER, N_MELS, FTYPE_F16))

    # The encoder ignores its input, so the mel filters may as well be zero.
    parts.append(struct.pack("<2i", N_MELS, N_FFT_BINS))
    parts.append(f32((N_MELS, N_FFT_BINS)).tobytes())

    vocab = byte_tokens() + TEXT_WORDS
    assert len(vocab) == N_FILE_VOCAB and vocab[220] == b" "
    vocab_at = len(parts)
    parts.append(struct.pack("<i", len(vocab)))
    for word in vocab:
        parts.append(struct.pack("<I", len(word)) + word)

    for name, array in tensors():
        data = array.astype("<f4" if is_f32(name, array) else "<f2")
        ttype = 0 if data.dtype == np.dtype("<f4") else 1
        encoded = name.encode()
        parts.append(struct.pack("<3i", array.ndim, len(encoded), ttype))
        parts.append(struct.pack(f"<{array.ndim}i", *reversed(array.shape)))
        parts.append(encoded)
        parts.append(np.ascontiguousarray(data).tobytes())
    if pad_to is not None:
        filler = pad_to - sum(len(p) for p in parts) - 4
        if filler < 1:
            raise ValueError(f"cannot pad the model to {pad_to} bytes")
        # Inserted after the last regular word: its id is still below the special tokens.
        parts[vocab_at] = struct.pack("<i", len(vocab) + 1)
        parts.insert(vocab_at + 1 + len(vocab), struct.pack("<I", filler) + b"~" * filler)
    return b"".join(parts)


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    tmp = os.path.join(directory, f".{os.path.basename(path)}.{os.getpid()}.tmp")
    try:
        with open(tmp, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def main(argv):
    if len(argv) == 2 and argv[1] == "--print-text":
        sys.stdout.write(FIXTURE_TEXT + "\n")
        return 0
    if len(argv) == 3 and argv[2] == "--tiny-shape":
        use_tiny_shape()
        write_atomically(argv[1], model_bytes())
        return 0
    if len(argv) == 4 and argv[2] == "--pad-to":
        write_atomically(argv[1], model_bytes(int(argv[3])))
        return 0
    if len(argv) != 2:
        sys.stderr.write(f"usage: {argv[0]} OUT_PATH [--pad-to BYTES | --tiny-shape] | --print-text\n")
        return 2
    write_atomically(argv[1], model_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
