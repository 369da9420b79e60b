#!/usr/bin/env bash
# The results list over 100,000 bad-block results, drawn off screen: the time of a screenful
# of rows and of a refresh as the list grows one result at a time.
# Usage: bench/results_draw.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
QT_QPA_PLATFORM=offscreen "$build/bench/bench_results_draw"
