#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Corvila needs,
# plus the ONNX Runtime shared library the AI tests load. Safe to run again.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang-14 libclang-rt-14-dev clang-format python3
  # libraries
  libboost-dev libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libargon2-dev libtomlplusplus-dev libicu-dev uuid-dev
  libarchive-dev libvips-dev libheif-dev libbrotli-dev brotli libmtp-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-x11 bubblewrap xdg-dbus-proxy
  x11-apps imagemagick wrk nginx-light curl sqlite3 nodejs npm libglib2.0-bin gvfs iproute2
  # stand-in AI models are generated at build time; the benchmarks' baselines use numpy
  python3 python3-onnx python3-numpy
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# nodejs from another source may ship npm itself
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime 1.20.0 for linux x64 comes inside the npm package onnxruntime-node.
ort_dir="$here/third_party/onnxruntime"
if [ ! -f "$ort_dir/libonnxruntime.so" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent onnxruntime-node@1.20.0 >/dev/null && tar xzf onnxruntime-node-1.20.0.tgz)
  so=$(find "$tmp/package/bin" -path '*linux/x64*' -name 'libonnxruntime.so*' | sort | head -n 1)
  [ -n "$so" ] || { echo "onnxruntime-node@1.20.0 has no linux x64 libonnxruntime.so" >&2; exit 1; }
  mkdir -p "$ort_dir"
  cp "$so" "$ort_dir/libonnxruntime.so"
  rm -rf "$tmp"
fi

# The official MCP TypeScript SDK, the acceptance client of the MCP endpoint and the
# bridge, at the versions its package-lock pins.
sdk_dir="$here/tests/mcp/sdk"
if ! (cd "$sdk_dir" && npm ls --silent >/dev/null 2>&1); then
  (cd "$sdk_dir" && npm ci --silent --no-audit --no-fund)
fi
