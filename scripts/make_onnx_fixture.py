#!/usr/bin/python3
"""Writes a tiny ONNX model used to check that ONNX Runtime loads and evaluates models.

y = relu(x @ W + b), with x of shape [N, 3] named "input" and y of shape [N, 2] named "output",
W = [[1, -1], [2, 0.5], [-3, 1]] and b = [0.5, -0.25]. Deterministic bytes, written atomically.
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def main() -> None:
    out = sys.argv[1]
    weights = helper.make_tensor("W", TensorProto.FLOAT, [3, 2], [1.0, -1.0, 2.0, 0.5, -3.0, 1.0])
    bias = helper.make_tensor("b", TensorProto.FLOAT, [2], [0.5, -0.25])
    graph = helper.make_graph(
        [
            helper.make_node("MatMul", ["input", "W"], ["xw"]),
            helper.make_node("Add", ["xw", "b"], ["pre"]),
            helper.make_node("Relu", ["pre"], ["output"]),
        ],
        "tiny",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", 3])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, ["N", 2])],
        initializer=[weights, bias],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="quorla-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
