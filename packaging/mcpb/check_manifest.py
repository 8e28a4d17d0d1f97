#!/usr/bin/env python3
"""Checks the bundle's manifest against the binary it is packed with.

Starts the binary on a database, asks for initialize and tools/list over stdio, and fails
(status 1, one line per difference) unless the manifest names the same tools, each with its
title as the description (in any order), and carries the server's version. Only the
Python standard library is used.

    packaging/mcpb/check_manifest.py MANIFEST BINARY DATABASE
"""

import json
import subprocess
import sys


def server_view(binary, database):
    requests = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                    "clientInfo": {"name": "check_manifest", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
    ]
    stdin = "".join(json.dumps(r) + "\n" for r in requests)
    done = subprocess.run([binary, "--db-path", database], input=stdin.encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    replies = {}
    for line in done.stdout.decode().splitlines():
        message = json.loads(line)
        replies[message.get("id")] = message
    if 1 not in replies or 2 not in replies:
        sys.exit("check_manifest: no initialize or tools/list reply from %s (status %d): %s"
                 % (binary, done.returncode, done.stderr.decode().strip()))
    version = replies[1]["result"]["serverInfo"]["version"]
    tools = [(t["name"], t.get("annotations", {}).get("title")) for t in replies[2]["result"]["tools"]]
    return version, tools


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    manifest_path, binary, database = sys.argv[1:]
    manifest = json.load(open(manifest_path, encoding="utf-8"))
    version, tools = server_view(binary, database)
    problems = []
    if manifest["version"] != version:
        problems.append("version: the manifest says %s, the server %s" % (manifest["version"], version))
    listed = [(t["name"], t.get("description")) for t in manifest.get("tools", [])]
    for name, title in tools:
        if (name, title) not in listed:
            problems.append('tools: the server has %s; add to "tools" in %s: %s'
                            % (name, manifest_path,
                               json.dumps({"name": name, "description": title}, ensure_ascii=False)))
    for name, description in listed:
        if (name, description) not in tools:
            problems.append('tools: the server has no tool %s titled %s; remove or correct it in %s'
                            % (name, json.dumps(description, ensure_ascii=False), manifest_path))
    for problem in problems:
        print("check_manifest: " + problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("check_manifest: version %s and the %d tools match the server" % (version, len(tools)))


if __name__ == "__main__":
    main()
