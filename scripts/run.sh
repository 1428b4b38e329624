#!/usr/bin/env bash
# The main job, on the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Lumivar: the main job needs the camera host, which is not built yet."
