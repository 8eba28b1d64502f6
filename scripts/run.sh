#!/usr/bin/env bash
# Sets up the machine, builds, and starts the app.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
exec "$here/build/corvila" "$@"
