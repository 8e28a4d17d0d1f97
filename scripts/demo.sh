#!/usr/bin/env bash
# The one-command demo: installs what is missing, builds lirk-mcp, creates a demo database
# in the build tree, runs the health check, and then shows a real MCP session against the
# demo data (handshake, tools/list and every tool), each request and response
# pretty-printed. Exits non-zero if any step fails, so it doubles as a smoke test.
#
#   scripts/demo.sh              set up, build and run the demo
#   scripts/demo.sh --no-build   use the binary already in build/ (what scripts/test.sh does)
#   scripts/demo.sh --quiet      one line per step instead of the full transcript
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
client_args=()
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --quiet) client_args+=(--quiet) ;;
    -h | --help)
      sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo: unknown argument '$arg' (try --help)" >&2
      exit 2
      ;;
  esac
done

say() { printf '\n== %s\n' "$*"; }

binary=build/src/main/lirk-mcp
db=build/demo/lirk-demo.sqlite

if [ "$build" -eq 1 ]; then
  say "Installing what is missing (scripts/setup.sh)"
  bash scripts/setup.sh
  say "Configuring and building lirk-mcp in build/ (RelWithDebInfo)"
  jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$jobs" --target lirk-mcp
fi

if [ ! -x "$binary" ]; then
  echo "demo: $binary is missing; run scripts/demo.sh without --no-build first" >&2
  exit 1
fi

say "Creating the demo database: $db (from demo/lirk-demo.sql)"
demo/make_demo_db.sh "$db"

say "Health check: $binary --health-check --db-path $db"
if ! "$binary" --health-check --db-path "$db"; then
  echo "demo: the health check failed" >&2
  exit 1
fi

say "An MCP session over stdio against the demo data"
python3 scripts/demo_client.py --binary "$binary" --db-path "$db" "${client_args[@]+"${client_args[@]}"}"

say "Done. To use the demo database from an MCP client, point it at:"
echo "    $(pwd)/$binary --db-path $(pwd)/$db"
echo "See README.md for Claude Code, Codex, Claude Desktop, Cursor and VS Code."
