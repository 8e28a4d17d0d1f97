#!/usr/bin/env python3
"""Asks two lirk-mcp builds the same tool calls on one library and compares the responses
byte for byte: every tool, the longest conversations and the oldest, searches from rare to
common words at several limits, and people with and without a filter, listed twice in a row
(the second listing may come from what the first one learned).

    bench/compare_builds.py OLD_BINARY NEW_BINARY LIBRARY [--with-common-word]

--with-common-word adds a search for "the", which an unoptimised build takes a minute to
answer on the 5,000-conversation library. Exits 1 when any response differs.
"""
import json
import sqlite3
import subprocess
import sys
import uuid


def cases(library, with_common_word):
    db = sqlite3.connect("file:%s?mode=ro" % library, uri=True)
    ids = [str(uuid.UUID(bytes=row[0])).upper() for row in db.execute(
        "SELECT id FROM lirk ORDER BY duration DESC LIMIT 5")]
    ids += [str(uuid.UUID(bytes=row[0])).upper() for row in db.execute(
        "SELECT id FROM lirk ORDER BY date LIMIT 5")]
    out = [("list_conversations", {}), ("list_conversations", {"limit": 200}),
           ("list_conversations", {"status": "failed"})]
    for conversation in ids:
        for tool in ("get_conversation", "get_summary", "summarize_conversation"):
            out.append((tool, {"id": conversation}))
    # Repeated terms are evaluated once and weighted by their count.
    for query in ["kubernetes", "תקציב", "budget review", "kaze", "zzzq", "plan, team", "Me", "q",
                  "budget Budget review", "plan plan"]:
        for limit in (1, 20, 100):
            out.append(("search_transcripts", {"query": query, "limit": limit}))
    if with_common_word:
        out.append(("search_transcripts", {"query": "the"}))
        out.append(("search_transcripts", {"query": "the", "limit": 100}))
        out.append(("search_transcripts", {"query": "the plan the"}))
    # Wildcards, a backslash and a NUL match themselves.
    for search in (None, "co", "a", "Noa", "%", "_", "\\", "\u0000", "o\u0000", "ü"):
        for limit in (1, 100, 500):
            arguments = {"limit": limit}
            if search:
                arguments["search"] = search
            out += [("list_people", arguments)] * 2
    return out


def answers(binary, library, calls):
    """Each call after the previous answer: a session that ends while calls are still running
    gives them only a few seconds, and a slow build must not lose answers to that."""
    process = subprocess.Popen([binary, "--db-path", library], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def ask(message):
        process.stdin.write((json.dumps(message) + "\n").encode())
        process.stdin.flush()
        return process.stdout.readline().decode().rstrip("\n")

    replies = {0: ask({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
        "protocolVersion": "2025-06-18", "capabilities": {},
        "clientInfo": {"name": "compare_builds", "version": "1"}}})}
    for number, (tool, arguments) in enumerate(calls, start=1):
        replies[number] = ask({"jsonrpc": "2.0", "id": number, "method": "tools/call",
                               "params": {"name": tool, "arguments": arguments}})
    process.stdin.close()
    process.wait()
    return replies


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    old, new, library = sys.argv[1:4]
    calls = cases(library, "--with-common-word" in sys.argv[4:])
    before = answers(old, library, calls)
    after = answers(new, library, calls)
    differing = [number for number in range(len(calls) + 1) if before.get(number) != after.get(number)]
    print("%d calls, %d bytes of responses compared, %d differ" % (
        len(calls), sum(len(reply) for reply in before.values()), len(differing)))
    for number in differing[:5]:
        print("call %d %s:\n  old %s\n  new %s" % (number, calls[number - 1] if number else "initialize",
                                                 str(before.get(number))[:300], str(after.get(number))[:300]))
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()
