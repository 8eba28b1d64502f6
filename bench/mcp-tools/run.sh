#!/usr/bin/env bash
# The file tools beside the reference MCP filesystem server, one run on one fixture
# (see bench.mjs). The pinned client and server come from this folder's package-lock.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
(cd "$here" && { npm ls --silent >/dev/null 2>&1 || npm ci --silent --no-audit --no-fund; })
CORVILA_MCP_TEST_HOST="$build/tests/mcp/corvila_mcp_test_host" node "$here/bench.mjs"
