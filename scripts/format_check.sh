#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as .clang-format says, with clang-format-14
# (Debian 12's clang-format); lists each file that is not and ends with status 1 if any is.
# Fix them with: clang-format-14 -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

format=${LIRK_CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null 2>&1; then
  echo "format: $format not found (scripts/setup.sh --all installs it)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- '*.cc' '*.h' '*.cpp' '*.hpp')
unformatted=()
for file in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "format: ${#unformatted[@]} of ${#files[@]} files are not clang-format clean:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format: all ${#files[@]} C++ sources are clang-format clean"
