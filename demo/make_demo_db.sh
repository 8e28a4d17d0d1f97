#!/usr/bin/env bash
# Creates the demo database from the app's schema (demo/schema.sql) and the demo data
# (demo/lirk-demo.sql) with the sqlite3 command-line tool.
#   demo/make_demo_db.sh <output.sqlite>
# The file is built beside the output under a temporary name and moved into place only when
# the whole script applied, so a failed run never leaves a half-made database behind.
# Refuses to write anywhere inside the Lirk app's own data directory.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 <output.sqlite>" >&2
  exit 2
fi
out=$1
demo_dir="$(cd "$(dirname "$0")" && pwd)"

command -v sqlite3 >/dev/null 2>&1 || {
  echo "make_demo_db: the sqlite3 command-line tool is missing (run scripts/setup.sh)" >&2
  exit 1
}

mkdir -p "$(dirname "$out")"
out_dir=$(cd "$(dirname "$out")" && pwd)
case "$out_dir/" in
  */Library/Application\ Support/app.lirk.Lirk/*)
    echo "make_demo_db: refusing to write into the Lirk app's data directory: $out_dir" >&2
    exit 1
    ;;
esac

tmp="$out_dir/.$(basename "$out").$$.tmp"
trap 'rm -f "$tmp"' EXIT
rm -f "$tmp"
cat "$demo_dir/schema.sql" "$demo_dir/lirk-demo.sql" | sqlite3 -bail "$tmp"
mv -f "$tmp" "$out"
trap - EXIT
