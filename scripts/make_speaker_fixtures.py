#!/usr/bin/python3
"""Writes the ONNX speaker models used by the speaker-label tests and benchmark.

Usage: make_speaker_fixtures.py OUT_DIR

Every model takes its input and gives its output with the shapes of the published models: the
segmentation model maps x [1, 1, 160000] (10 s of 16 kHz audio) to y [1, 589, 7] (class scores
per output frame; frame f covers window samples [721 + 270 f, 991 + 270 f)); the embedding model
maps feats [1, T, 80] (filter banks) to embs [1, 192]. Each file is padded, through the model's
doc string, to the exact byte size the app requires of the published file, so that the app's
readiness check accepts it.

OUT_DIR/test/       scripted models for the tests:
  segmentation-3.0.onnx             the class of frame f is the nearest integer to 10 x the mean of
                                    the frame's samples (a DC level of 0.1 c selects class c)
  wespeaker_en_voxceleb_CAM++.onnx  embs = (mean over frames of feats^2) @ [I_80 | 0]: the
                                    variance profile of the (mean-removed) filter banks
OUT_DIR/segmentation-wrong-output.onnx   like the scripted segmentation, but y is [1, 589, 6]
OUT_DIR/bench/      models with the real ones' architecture scale and random weights:
  segmentation-3.0.onnx             SincNet front end + 4 bidirectional LSTM layers (128) + 3 linear
                                    layers (~1.5 M parameters, like the published model); its
                                    scores are scaled by 1e-3 and added to the scripted scores, so
                                    the benchmark's synthetic audio still yields speech
  wespeaker_en_voxceleb_CAM++.onnx  2-D convolution front end at 100 frames/s, TDNN layers at
                                    50 frames/s, statistics pooling (~7 M parameters, ~0.7 GMAC per
                                    second of audio, close to the published model)

Deterministic: fixed seeds, same bytes on every run; each file is written atomically.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SEGMENTATION_BYTES = 5_983_836
EMBEDDING_BYTES = 29_292_684
WINDOW = 160_000
FRAMES = 589
FIRST_FRAME = 721
FRAME_STEP = 270
MEL_BINS = 80
EMBEDDING_DIM = 192
OPSET = 17


class Graph:
    """Collects nodes and initializers with generated names."""

    def __init__(self, seed: int) -> None:
        self.nodes = []
        self.initializers = []
        self.rng = np.random.RandomState(seed)
        self.count = 0

    def name(self, prefix: str) -> str:
        self.count += 1
        return f"{prefix}_{self.count}"

    def const(self, value, dtype=np.float32) -> str:
        name = self.name("c")
        self.initializers.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def weight(self, shape, scale: float) -> str:
        return self.const(self.rng.normal(0.0, scale, size=shape).astype(np.float32))

    def op(self, op_type: str, inputs, **attrs) -> str:
        out = self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, list(inputs), [out], **attrs))
        return out

    def output(self, op_type: str, inputs, out: str, **attrs) -> None:
        self.nodes.append(helper.make_node(op_type, list(inputs), [out], **attrs))

    def model(self, name: str, inputs, outputs):
        graph = helper.make_graph(self.nodes, name, inputs, outputs, initializer=self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="quorla-tests")
        model.ir_version = 8
        onnx.checker.check_model(model)
        return model


def segmentation_io(classes: int):
    return ([helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, WINDOW])],
            [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, FRAMES, classes])])


def scripted_scores(g: Graph, x: str, classes: int) -> str:
    """-(10 m - c)^2 for each class c, m the mean of the frame's 270 samples."""
    end = FIRST_FRAME + FRAMES * FRAME_STEP
    sliced = g.op("Slice", [x, g.const([FIRST_FRAME], np.int64), g.const([end], np.int64), g.const([2], np.int64)])
    frames = g.op("Reshape", [sliced, g.const([1, FRAMES, FRAME_STEP], np.int64)])
    mean = g.op("ReduceMean", [frames], axes=[2], keepdims=1)
    scaled = g.op("Mul", [mean, g.const(10.0)])
    distance = g.op("Sub", [scaled, g.const(np.arange(classes, dtype=np.float32))])
    return g.op("Neg", [g.op("Mul", [distance, distance])])


def test_segmentation(classes: int):
    g = Graph(seed=1)
    scores = scripted_scores(g, "x", classes)
    g.output("Identity", [scores], "y")
    return g.model("scripted_segmentation", *segmentation_io(classes))


def test_embedding():
    g = Graph(seed=2)
    squares = g.op("Mul", ["feats", "feats"])
    profile = g.op("ReduceMean", [squares], axes=[1], keepdims=0)
    projection = np.zeros((MEL_BINS, EMBEDDING_DIM), dtype=np.float32)
    projection[:, :MEL_BINS] = np.eye(MEL_BINS, dtype=np.float32)
    g.output("MatMul", [profile, g.const(projection)], "embs")
    return g.model("variance_embedding",
                   [helper.make_tensor_value_info("feats", TensorProto.FLOAT, [1, "T", MEL_BINS])],
                   [helper.make_tensor_value_info("embs", TensorProto.FLOAT, [1, EMBEDDING_DIM])])


def instance_norm(g: Graph, x: str, channels: int) -> str:
    return g.op("InstanceNormalization", [x, g.const(np.ones(channels)), g.const(np.zeros(channels))])


def lstm(g: Graph, x: str, inputs: int, hidden: int = 128) -> str:
    """Bidirectional LSTM over [seq, 1, inputs]; gives [seq, 1, 2 hidden]."""
    bound = 1.0 / np.sqrt(hidden)
    w = g.const(g.rng.uniform(-bound, bound, (2, 4 * hidden, inputs)))
    r = g.const(g.rng.uniform(-bound, bound, (2, 4 * hidden, hidden)))
    b = g.const(g.rng.uniform(-bound, bound, (2, 8 * hidden)))
    y = g.op("LSTM", [x, w, r, b], hidden_size=hidden, direction="bidirectional")
    y = g.op("Transpose", [y], perm=[0, 2, 1, 3])
    return g.op("Reshape", [y, g.const([-1, 1, 2 * hidden], np.int64)])


def linear(g: Graph, x: str, inputs: int, outputs: int) -> str:
    y = g.op("MatMul", [x, g.weight((inputs, outputs), 1.0 / np.sqrt(inputs))])
    return g.op("Add", [y, g.const(np.zeros(outputs))])


def bench_segmentation():
    g = Graph(seed=3)
    h = instance_norm(g, "x", 1)
    convs = [(80, 1, 251, 10), (60, 80, 5, 1), (60, 60, 5, 1)]
    for i, (out_ch, in_ch, kernel, stride) in enumerate(convs):
        h = g.op("Conv", [h, g.weight((out_ch, in_ch, kernel), 1.0 / np.sqrt(in_ch * kernel)),
                          g.const(np.zeros(out_ch))], strides=[stride])
        if i == 0:
            h = g.op("Abs", [h])
        h = g.op("MaxPool", [h], kernel_shape=[3], strides=[3])
        h = g.op("LeakyRelu", [instance_norm(g, h, out_ch)], alpha=0.01)
    h = g.op("Transpose", [h], perm=[2, 0, 1])  # [589, 1, 60]
    h = lstm(g, h, 60)
    for _ in range(3):
        h = lstm(g, h, 256)
    h = g.op("Transpose", [h], perm=[1, 0, 2])  # [1, 589, 256]
    h = g.op("LeakyRelu", [linear(g, h, 256, 128)], alpha=0.01)
    h = g.op("LeakyRelu", [linear(g, h, 128, 128)], alpha=0.01)
    trunk = g.op("LogSoftmax", [linear(g, h, 128, 7)], axis=-1)
    g.output("Add", [scripted_scores(g, "x", 7), g.op("Mul", [trunk, g.const(1e-3)])], "y")
    return g.model("bench_segmentation", *segmentation_io(7))


def conv(g: Graph, x: str, out_ch: int, in_ch: int, kernel, stride=None, relu=True) -> str:
    kernel = list(kernel)
    fan_in = in_ch * int(np.prod(kernel))
    pads = [k // 2 for k in kernel] * 2
    attrs = {"pads": pads}
    if stride:
        attrs["strides"] = list(stride)
    y = g.op("Conv", [x, g.weight([out_ch, in_ch] + kernel, np.sqrt(2.0 / fan_in)), g.const(np.zeros(out_ch))],
             **attrs)
    return g.op("Relu", [y]) if relu else y


def bench_embedding():
    g = Graph(seed=4)
    h = g.op("Transpose", ["feats"], perm=[0, 2, 1])  # [1, 80, T]
    h = g.op("Unsqueeze", [h, g.const([1], np.int64)])  # [1, 1, 80, T]
    h = conv(g, h, 32, 1, (3, 3))
    for _ in range(2):  # residual blocks over frequency and time
        inner = conv(g, h, 32, 32, (3, 3))
        inner = conv(g, inner, 32, 32, (3, 3), relu=False)
        h = g.op("Relu", [g.op("Add", [h, inner])])
    h = conv(g, h, 32, 32, (3, 3), stride=(2, 1))  # [1, 32, 40, T]
    h = g.op("Reshape", [h, g.const([1, 32 * 40, -1], np.int64)])
    h = conv(g, h, 512, 32 * 40, (1,), stride=(2,))  # 50 frames per second from here
    for _ in range(6):
        h = conv(g, h, 512, 512, (3,))
    h = conv(g, h, 1536, 512, (1,))
    mean = g.op("ReduceMean", [h], axes=[2], keepdims=1)
    centred = g.op("Sub", [h, mean])
    variance = g.op("ReduceMean", [g.op("Mul", [centred, centred])], axes=[2], keepdims=0)
    std = g.op("Sqrt", [g.op("Add", [variance, g.const(1e-5)])])
    pooled = g.op("Concat", [g.op("Squeeze", [mean, g.const([2], np.int64)]), std], axis=1)
    g.output("Add", [g.op("MatMul", [pooled, g.weight((3072, EMBEDDING_DIM), 1.0 / np.sqrt(3072))]),
                     g.const(np.zeros(EMBEDDING_DIM))], "embs")
    return g.model("bench_embedding",
                   [helper.make_tensor_value_info("feats", TensorProto.FLOAT, [1, "T", MEL_BINS])],
                   [helper.make_tensor_value_info("embs", TensorProto.FLOAT, [1, EMBEDDING_DIM])])


def padded(model, size: int) -> bytes:
    """The model serialized to exactly `size` bytes, padded through its doc string."""
    model.doc_string = ""
    base = len(model.SerializeToString())
    if base > size:
        raise SystemExit(f"model {model.graph.name} is {base} bytes, above the required {size}")
    pad = max(0, size - base - 6)
    for _ in range(8):  # the length prefix of the doc string may change size by a byte or two
        model.doc_string = "x" * pad
        data = model.SerializeToString()
        if len(data) == size:
            return data
        pad += size - len(data)
    raise SystemExit(f"could not pad model {model.graph.name} to {size} bytes")


def write(path: str, data: bytes) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main() -> None:
    out = sys.argv[1]
    write(os.path.join(out, "test", "segmentation-3.0.onnx"), padded(test_segmentation(7), SEGMENTATION_BYTES))
    write(os.path.join(out, "test", "wespeaker_en_voxceleb_CAM++.onnx"), padded(test_embedding(), EMBEDDING_BYTES))
    write(os.path.join(out, "segmentation-wrong-output.onnx"), padded(test_segmentation(6), SEGMENTATION_BYTES))
    write(os.path.join(out, "bench", "segmentation-3.0.onnx"), padded(bench_segmentation(), SEGMENTATION_BYTES))
    write(os.path.join(out, "bench", "wespeaker_en_voxceleb_CAM++.onnx"), padded(bench_embedding(), EMBEDDING_BYTES))


if __name__ == "__main__":
    main()
