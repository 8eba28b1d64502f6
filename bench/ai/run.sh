#!/usr/bin/env bash
# CLIP tagging next to onnxruntime-node + sharp on the same 200 JPEG photos and the same
# stand-in model, in one run; then faces of a 4000 x 3000 JPEG by stage.
# Needs a build (build/bench/ai/bench_ai) and npm (onnxruntime-node, sharp).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/photos"
for i in $(seq 1 200); do
  convert -size 1600x1200 "gradient:rgb($((i % 255)),40,90)-rgb(20,$(((i * 7) % 255)),200)" \
    -attenuate 0.4 +noise Uniform -quality 90 "$work/photos/p$i.jpg"
done
convert -size 4000x3000 xc:black -fill blue -draw "rectangle 1600,1200 1679,1279" -quality 90 "$work/face.jpg"

(cd "$work" && npm init -y >/dev/null && npm install --silent --ignore-scripts onnxruntime-node@1.20.0 sharp@0.33.5 >/dev/null)
cp "$here/clip_node.mjs" "$work/"

"$build/bench/ai/bench_ai" "$work/photos" "$work/face.jpg" | tee "$work/ours.txt"
node "$work/clip_node.mjs" "$build/ai_models/clip_standin.onnx" "$work/photos" | tee "$work/node.txt"
ours=$(sed -n 's/^clip: .* \([0-9.]*\) photos\/s$/\1/p' "$work/ours.txt")
theirs=$(sed -n 's/^node: .* \([0-9.]*\) photos\/s$/\1/p' "$work/node.txt")
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "clip throughput ratio (ours / node): %.2fx\n", a / b }'
