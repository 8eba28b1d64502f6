#!/usr/bin/env bash
# Fails when a C++ file of the tree is not as clang-format (the repository's .clang-format)
# writes it. `bash scripts/check_format.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ "${1:-}" = "--fix" ]; then
  git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format -i
else
  git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format --dry-run --Werror
fi
