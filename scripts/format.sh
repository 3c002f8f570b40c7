#!/usr/bin/env bash
# Lays out every C++ file in the repository with clang-format and the
# project's .clang-format (4 spaces, 120 columns).
#   bash scripts/format.sh          rewrite the files in place
#   bash scripts/format.sh --check  list the files that differ, exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
korvex_install_packages clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
    grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 | sort -u
    exit 1
  fi
  exit 0
fi
clang-format -i "${files[@]}"
