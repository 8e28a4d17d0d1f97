#!/usr/bin/env bash
# Packs lirk-mcp into an MCP Bundle (.mcpb), Claude Desktop's one-click install, with the
# official CLI (tools/mcpb, installed by scripts/setup.sh --all): `mcpb validate`, then
# `mcpb pack`.
#
#   scripts/pack_bundle.sh [--binary PATH] [--out DIR]
#       on a Mac: DIR/lirk-mcp-<version>-macos-<arch>.mcpb (default DIR: build/bundle)
#   scripts/pack_bundle.sh --smoke [--binary PATH] [--out DIR]
#       the test command's check (--all) on Linux: the same steps for a Linux bundle, packed
#       from a copy of the manifest whose platforms include linux
#
# Before packing, the manifest (packaging/mcpb/manifest.json) is checked against the binary:
# the same tools with their titles and the same version (packaging/mcpb/check_manifest.py,
# which the test suite also runs as bundle_manifest, saying what a new tool must add),
# and the optional database setting through Claude Desktop's own substitution of it
# (tools/mcpb/check_db_path.mjs). The packed bundle is unpacked again with the CLI and its
# binary run. On a Mac the libraries that the binary loads from outside the system (Homebrew's
# SQLite, ICU, spdlog, fmt) are copied into the bundle beside it and the binary is pointed at
# them, so the bundle runs on a Mac without Homebrew.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

smoke=0
binary=build/src/main/lirk-mcp
out=build/bundle
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --binary) binary=$2; shift ;;
    --out) out=$2; shift ;;
    *) echo "usage: scripts/pack_bundle.sh [--smoke] [--binary PATH] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done

mcpb=$root/tools/mcpb/node_modules/.bin/mcpb
if [ ! -x "$mcpb" ]; then
  echo "bundle: the MCP Bundle CLI is missing (run scripts/setup.sh --all)" >&2
  exit 1
fi
if [ ! -x "$binary" ]; then
  echo "bundle: $binary is missing (build lirk-mcp first)" >&2
  exit 1
fi

case "$(uname -s)" in
  Darwin) platform=macos ;;
  Linux) platform=linux ;;
  *) platform=$(uname -s | tr '[:upper:]' '[:lower:]') ;;
esac
if [ "$platform" != macos ] && [ "$smoke" -eq 0 ]; then
  echo "bundle: the bundle is for macOS; on $(uname -s) only --smoke packs one, as a check" >&2
  exit 2
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage="$out/stage"
rm -rf "$stage"
mkdir -p "$stage/server"

if [ "$smoke" -eq 1 ]; then
  # Linux is added for this check only: the bundle that users get names macOS alone.
  python3 - packaging/mcpb/manifest.json "$stage/manifest.json" <<'EOF'
import json, sys
manifest = json.load(open(sys.argv[1], encoding="utf-8"))
platforms = manifest["compatibility"]["platforms"]
if "linux" not in platforms:
    platforms.append("linux")
json.dump(manifest, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
EOF
else
  cp packaging/mcpb/manifest.json "$stage/manifest.json"
fi
cp "$binary" "$stage/server/lirk-mcp"
chmod 755 "$stage/server/lirk-mcp"
# Debug information stays with the build, not in the bundle.
if [ "$platform" = macos ]; then
  strip -x "$stage/server/lirk-mcp"
else
  strip "$stage/server/lirk-mcp"
fi

# Copies every library that `file` loads from outside the system into $stage/server/lib and
# points `file` at the copies, then does the same for each copy.
bundle_dylibs() {
  local lib_dir="$stage/server/lib"
  # The files still to look at, each with the directory it came from (for @rpath names).
  local queue=("$stage/server/lirk-mcp") origins=("$(cd "$(dirname "$binary")" && pwd -P)")
  local next=0
  mkdir -p "$lib_dir"
  while [ "$next" -lt ${#queue[@]} ]; do
    local file=${queue[$next]} origin=${origins[$next]}
    next=$((next + 1))
    local dep
    while read -r dep; do
      case "$dep" in
        /usr/lib/* | /System/* | @executable_path/*) continue ;;
      esac
      local name source
      name=$(basename "$dep")
      case "$dep" in
        @rpath/* | @loader_path/*) source="$origin/$name" ;;
        *) source=$dep ;;
      esac
      if [ ! -f "$source" ]; then
        echo "bundle: cannot find $dep, which $file loads" >&2
        return 1
      fi
      if [ ! -f "$lib_dir/$name" ]; then
        cp -L "$source" "$lib_dir/$name"
        chmod 644 "$lib_dir/$name"
        install_name_tool -id "@executable_path/lib/$name" "$lib_dir/$name"
        queue+=("$lib_dir/$name")
        origins+=("$(cd "$(dirname "$source")" && pwd -P)")
      fi
      install_name_tool -change "$dep" "@executable_path/lib/$name" "$file"
    done < <(otool -L "$file" | tail -n +2 | awk '{print $1}')
  done
  # Changing a load command breaks the signature; Apple silicon runs no unsigned code.
  local signed
  for signed in "$lib_dir"/* "$stage/server/lirk-mcp"; do
    codesign --force --sign - "$signed"
  done
  local stray
  stray=$(for f in "$lib_dir"/* "$stage/server/lirk-mcp"; do otool -L "$f" | tail -n +2; done |
    awk '{print $1}' | grep -vE '^(/usr/lib/|/System/|@executable_path/)' || true)
  if [ -n "$stray" ]; then
    echo "bundle: still loaded from outside the bundle: $stray" >&2
    return 1
  fi
  echo "bundle: $(find "$lib_dir" -type f | wc -l | tr -d ' ') libraries copied into server/lib"
}
if [ "$platform" = macos ]; then
  bundle_dylibs
fi

version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$stage/manifest.json")
arch=$(uname -m)
bundle="$out/lirk-mcp-$version-$platform-$arch.mcpb"

echo "bundle: mcpb validate"
"$mcpb" validate "$stage/manifest.json"

# A database for the checks, made from the demo SQL.
demo/make_demo_db.sh "$out/check.sqlite" >/dev/null
python3 packaging/mcpb/check_manifest.py "$stage/manifest.json" "$stage/server/lirk-mcp" \
  "$out/check.sqlite"
node tools/mcpb/check_db_path.mjs "$stage" "$out/check.sqlite"

echo "bundle: mcpb pack"
rm -f "$bundle"
"$mcpb" pack "$stage" "$bundle"

# What Claude Desktop unpacks must still run.
unpacked="$out/unpacked"
rm -rf "$unpacked"
"$mcpb" unpack "$bundle" "$unpacked" >/dev/null
if ! "$unpacked/server/lirk-mcp" --help >/dev/null; then
  echo "bundle: the binary unpacked from $bundle does not run" >&2
  exit 1
fi
echo "bundle: $bundle"
