#!/usr/bin/env bash
# Installs, with apt, every Debian package that building, testing and the demo need,
# skipping what is already present, then the client test's npm packages. Safe to run again
# and again. Elsewhere (macOS) it only names what to install.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libspdlog-dev libfmt-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  jq
)
# The real-client test runs the official MCP TypeScript SDK on Node.js.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# The demo client (scripts/demo_client.py) needs only Python's standard library.
command -v python3 >/dev/null 2>&1 || packages+=(python3)

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  # Not Debian or Ubuntu (macOS, say): nothing is installed here; say what is needed.
  if [ "$(uname -s)" = Darwin ]; then
    echo "setup: not a Debian system; with Homebrew install the build tools once:" >&2
    echo "  brew install cmake ninja pkgconf sqlite nlohmann-json spdlog fmt icu4c googletest node" >&2
  else
    echo "setup: not a Debian system; install the equivalents of: ${packages[*]}" >&2
  fi
else
  missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done

  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

# The real-client test's npm packages, exactly as pinned in tests/client/package-lock.json.
# Installed again only when the lock file changed since the last install.
client_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/client"
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: npm not found; the MCP client test will be left out" >&2
elif [ -f "$client_dir/package-lock.json" ] &&
  { [ ! -f "$client_dir/node_modules/.package-lock.json" ] ||
    [ "$client_dir/package-lock.json" -nt "$client_dir/node_modules/.package-lock.json" ]; }; then
  echo "setup: installing the MCP client test's npm packages (npm ci)" >&2
  (cd "$client_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
