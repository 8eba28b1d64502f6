#!/usr/bin/python3
"""Writes the small stand-in models the build embeds and the tests run, and the
placeholder CLIP term table, into the folder given as the only argument.

The stand-ins have the real models' input and output names and shapes, and computations
simple enough that a test can work out their answers:
- clip_standin*.onnx: image_embeds = per-channel mean of pixel_values @ a seeded 3 x D
  matrix (D = 512; the _256 and _1024 variants are narrower and wider).
- yunet_standin.onnx: for stride s, cls_s = obj_s = the s x s average of channel 0 / 255;
  bbox_s and kps_s are constant offsets, sized so that only stride-32 boxes reach 50 px.
- sface_standin.onnx: fc1 = per-channel mean of data @ a seeded 3 x 128 matrix.
- clip_term_embeddings_placeholder.bin: 129 seeded unit rows of 512 little-endian floats.
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 7
TEMPLATE = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366), (41.5493, 92.3655), (70.7299, 92.2041)]


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="corvila")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def clip(path, width, seed):
    rng = np.random.default_rng(seed)
    image_w = rng.standard_normal((3, width)).astype(np.float32)
    text_w = rng.standard_normal((1, width)).astype(np.float32)
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["channel_means"], axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["channel_means", "image_w"], ["image_embeds"]),
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["ids_f", "mask_f"], ["tokens"]),
        helper.make_node("ReduceMean", ["tokens"], ["token_mean"], axes=[1], keepdims=1),
        helper.make_node("MatMul", ["token_mean", "text_w"], ["text_embeds"]),
    ]
    graph = helper.make_graph(
        nodes, "clip_standin",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
         helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, ["batch", 3, 224, 224]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"])],
        [helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, ["batch", width]),
         helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, ["batch", width])],
        [const("image_w", image_w), const("text_w", text_w)])
    save(graph, path)


def yunet(path):
    # Box and landmark offsets in cells: centred, two cells wide, landmarks laid out like
    # the alignment template across the box.
    bbox = np.array([[[0.5, 0.5, math.log(2.0), math.log(2.0)]]], dtype=np.float32)
    kps = np.array([[[c for x, y in TEMPLATE for c in (0.5 + (x - 56.0) / 56.0, 0.5 + (y - 56.0) / 56.0)]]],
                   dtype=np.float32)
    nodes = [helper.make_node("Slice", ["input", "c0", "c1", "axis1"], ["blue"])]
    outputs = []
    inits = [const("c0", np.array([0], np.int64)), const("c1", np.array([1], np.int64)),
             const("axis1", np.array([1], np.int64)), const("scale", np.array(1.0 / 255.0, np.float32)),
             const("cells", np.array([1, -1, 1], np.int64)), const("bbox_offsets", bbox),
             const("kps_offsets", kps)]
    for s in (8, 16, 32):
        nodes += [
            helper.make_node("AveragePool", ["blue"], [f"pool_{s}"], kernel_shape=[s, s], strides=[s, s]),
            helper.make_node("Mul", [f"pool_{s}", "scale"], [f"scaled_{s}"]),
            helper.make_node("Reshape", [f"scaled_{s}", "cells"], [f"cls_{s}"]),
            helper.make_node("Identity", [f"cls_{s}"], [f"obj_{s}"]),
            helper.make_node("Shape", [f"cls_{s}"], [f"shape_{s}"]),
            helper.make_node("Expand", ["bbox_offsets", f"shape_{s}"], [f"bbox_{s}"]),
            helper.make_node("Expand", ["kps_offsets", f"shape_{s}"], [f"kps_{s}"]),
        ]
        for prefix, width in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
            outputs.append(helper.make_tensor_value_info(f"{prefix}_{s}", TensorProto.FLOAT, [1, f"n{s}", width]))
    graph = helper.make_graph(
        nodes, "yunet_standin",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "h", "w"])], outputs, inits)
    save(graph, path)


def sface(path, seed):
    rng = np.random.default_rng(seed)
    weights = rng.standard_normal((3, 128)).astype(np.float32)
    nodes = [
        helper.make_node("ReduceMean", ["data"], ["channel_means"], axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["channel_means", "weights"], ["fc1"]),
    ]
    graph = helper.make_graph(
        nodes, "sface_standin",
        [helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])],
        [helper.make_tensor_value_info("fc1", TensorProto.FLOAT, [1, 128])],
        [const("weights", weights)])
    save(graph, path)


def term_table(path, seed):
    rng = np.random.default_rng(seed)
    rows = rng.standard_normal((129, 512))
    rows /= np.linalg.norm(rows, axis=1, keepdims=True)
    rows.astype("<f4").tofile(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    clip(os.path.join(out, "clip_standin.onnx"), 512, 1)
    clip(os.path.join(out, "clip_standin_256.onnx"), 256, 2)
    clip(os.path.join(out, "clip_standin_1024.onnx"), 1024, 3)
    yunet(os.path.join(out, "yunet_standin.onnx"))
    sface(os.path.join(out, "sface_standin.onnx"), 4)
    term_table(os.path.join(out, "clip_term_embeddings_placeholder.bin"), 5)


if __name__ == "__main__":
    main()
