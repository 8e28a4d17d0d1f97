#!/usr/bin/env python3
"""A small MCP client that runs one real session against lirk-mcp and shows it.

It starts the lirk-mcp binary as a child process, speaks JSON-RPC 2.0 with it over
standard input and output (one message per line), waits for each reply, and prints every
request and response pretty-printed: the handshake, tools/list and one call of each tool.
Tool results whose text is JSON are pretty-printed as well; the summarization brief is
printed as the text it is.

It is also a smoke test: it exits with status 1 as soon as a step gets no reply in time,
a JSON-RPC error, or a tool result marked isError, or when the server does not end with
status 0 after standard input is closed. Only the Python standard library is used.

    scripts/demo_client.py --binary build/src/main/lirk-mcp --db-path build/demo/lirk-demo.sqlite
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading

PROTOCOL_VERSION = "2025-11-25"
# Every tool of the catalogue, in the order "tools/list" gives them (sorted by name); the
# catalogue's golden file holds one descriptor per line.
TOOLS_GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "golden",
                            "tools.jsonl")
with open(TOOLS_GOLDEN, encoding="utf-8") as golden:
    EXPECTED_TOOLS = sorted(json.loads(line)["name"] for line in golden if line.strip())


class StepFailed(Exception):
    pass


class Printer:
    def __init__(self, quiet):
        self.quiet = quiet
        self.tty = sys.stdout.isatty() and os.environ.get("NO_COLOR") is None

    def _style(self, code, text):
        return f"\033[{code}m{text}\033[0m" if self.tty else text

    def heading(self, number, title):
        if self.quiet:
            print(f"demo step {number}: {title}", flush=True)
            return
        line = f"── {number}. {title} "
        print()
        print(self._style("1", line + "─" * max(3, 78 - len(line))), flush=True)

    def message(self, arrow, label, value):
        if self.quiet:
            return
        print(self._style("36" if arrow == "→" else "32", f"{arrow} {label}"))
        print(pretty(value), flush=True)

    def text(self, label, text):
        if self.quiet:
            return
        print(self._style("33", label))
        print(text, flush=True)

    def note(self, text):
        if not self.quiet:
            print(self._style("2", text), flush=True)


def pretty(value):
    return json.dumps(value, indent=2, ensure_ascii=False)


class Session:
    """One lirk-mcp child process and the lines it writes, read on a thread of their own."""

    def __init__(self, argv, timeout):
        self.timeout = timeout
        self.log = tempfile.TemporaryFile(mode="w+b")
        self.proc = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log
        )
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.next_id = 1

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw)
        self.lines.put(None)  # end of output

    def send(self, message):
        data = json.dumps(message, ensure_ascii=False, separators=(",", ":")) + "\n"
        try:
            self.proc.stdin.write(data.encode("utf-8"))
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError) as error:
            raise StepFailed(f"could not write to the server: {error}") from error

    def request(self, method, params=None):
        request = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            request["params"] = params
        self.next_id += 1
        self.send(request)
        return request, self.reply_to(request["id"])

    def reply_to(self, request_id):
        while True:
            try:
                raw = self.lines.get(timeout=self.timeout)
            except queue.Empty:
                raise StepFailed(f"no reply to request {request_id} within {self.timeout:g} s")
            if raw is None:
                raise StepFailed(f"the server closed its output before answering request {request_id}")
            try:
                message = json.loads(raw)
            except ValueError as error:
                raise StepFailed(f"the server wrote a line that is not JSON: {raw!r}") from error
            if isinstance(message, dict) and message.get("id") == request_id:
                return message
            # Anything else (a notification, say) is not what we wait for; show and go on.
            print(f"(unrelated message from the server: {raw.decode('utf-8', 'replace').strip()})")

    def close(self):
        """Closes standard input and returns the exit status (None if it did not end)."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            return self.proc.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def stderr_text(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")


def tool_text(response, name):
    """The single text item of a successful tool result; a failure raises StepFailed."""
    if "error" in response:
        raise StepFailed(f"{name} answered with a JSON-RPC error: {pretty(response['error'])}")
    result = response.get("result")
    if not isinstance(result, dict):
        raise StepFailed(f"{name} answered without a result object")
    content = result.get("content")
    if (
        not isinstance(content, list)
        or len(content) != 1
        or content[0].get("type") != "text"
        or not isinstance(content[0].get("text"), str)
    ):
        raise StepFailed(f"{name} did not answer with exactly one text item")
    text = content[0]["text"]
    if result.get("isError"):
        raise StepFailed(f"{name} returned an error result: {text}")
    return text


def show_tool_call(printer, request, response, name, as_json):
    """Prints one tools/call exchange; the text item is shown below the envelope."""
    printer.message("→", "request", request)
    text = tool_text(response, name)
    size = len(text.encode("utf-8"))
    envelope = json.loads(json.dumps(response))
    envelope["result"]["content"][0]["text"] = f"<{size} bytes of text, shown below>"
    printer.message("←", "response", envelope)
    if as_json:
        try:
            value = json.loads(text)
        except ValueError:
            printer.text(f"text ({size} bytes):", text)
            return text, None
        printer.text(f"text: JSON, {size} bytes, pretty-printed:", pretty(value))
        return text, value
    printer.text(f"text ({size} bytes):", text)
    return text, None


def run(args, printer):
    argv = [args.binary, "--db-path", args.db_path]
    printer.note(f"starting: {' '.join(argv)}")
    session = Session(argv, args.timeout)
    step = 0
    try:
        step += 1
        printer.heading(step, "initialize")
        request, response = session.request(
            "initialize",
            {
                "protocolVersion": PROTOCOL_VERSION,
                "capabilities": {},
                "clientInfo": {"name": "lirk-demo-client", "version": "1.0.0"},
            },
        )
        printer.message("→", "request", request)
        printer.message("←", "response", response)
        if "error" in response:
            raise StepFailed("initialize failed")
        if response["result"].get("protocolVersion") != PROTOCOL_VERSION:
            raise StepFailed("the server did not accept protocol version " + PROTOCOL_VERSION)

        step += 1
        printer.heading(step, "notifications/initialized (a notification: no reply)")
        notification = {"jsonrpc": "2.0", "method": "notifications/initialized"}
        session.send(notification)
        printer.message("→", "notification", notification)

        step += 1
        printer.heading(step, "tools/list")
        request, response = session.request("tools/list", {})
        printer.message("→", "request", request)
        printer.message("←", "response", response)
        if "error" in response:
            raise StepFailed("tools/list failed")
        names = [tool.get("name") for tool in response["result"].get("tools", [])]
        if names != EXPECTED_TOOLS:
            unknown = [name for name in names if name not in EXPECTED_TOOLS]
            raise StepFailed(
                f"tools/list returned {names}, expected {EXPECTED_TOOLS}"
                + (f"; add {unknown} to EXPECTED_TOOLS in {__file__} with a step that calls each"
                   if unknown else "")
            )

        def call(title, name, arguments, as_json=True):
            nonlocal step
            step += 1
            printer.heading(step, title)
            request, response = session.request(
                "tools/call", {"name": name, "arguments": arguments}
            )
            return show_tool_call(printer, request, response, name, as_json)

        _, conversations = call("list_conversations", "list_conversations", {"limit": 10})
        if not conversations:
            raise StepFailed("list_conversations returned no conversation")

        _, hits = call(
            f"search_transcripts for {args.query!r}",
            "search_transcripts",
            {"query": args.query, "limit": 5},
        )
        if not hits:
            raise StepFailed(f"search_transcripts found nothing for {args.query!r}")
        chosen = hits[0]["conversation"]

        call(f"get_conversation: {chosen['title']}", "get_conversation", {"id": chosen["id"]})
        text, _ = call(f"get_summary: {chosen['title']}", "get_summary", {"id": chosen["id"]})
        if text.startswith("No summary"):
            raise StepFailed("the first search hit has no summary")

        call("list_people", "list_people", {})

        # The conversation to summarize: one that is transcribed but has no summary yet.
        unsummarized = next(
            (c for c in conversations if c.get("status") == "transcribed"), conversations[0]
        )
        brief, _ = call(
            f"summarize_conversation: {unsummarized['title']}",
            "summarize_conversation",
            {"id": unsummarized["id"]},
            as_json=False,
        )
        if not brief.rstrip().endswith("Output only the summary."):
            raise StepFailed("summarize_conversation did not return a summarization brief")
    except StepFailed:
        session.close()
        sys.stderr.write("\nserver log (stderr):\n" + session.stderr_text())
        raise

    step += 1
    printer.heading(step, "close standard input: the session ends")
    status = session.close()
    if not printer.quiet:
        printer.text("server log (stderr):", session.stderr_text().rstrip())
    if status != 0:
        sys.stderr.write(session.stderr_text())
        raise StepFailed(f"the server ended with status {status}, expected 0")
    printer.note("the server ended with status 0")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="path of the lirk-mcp executable")
    parser.add_argument("--db-path", required=True, help="the Lirk database to serve")
    parser.add_argument("--query", default="contractor budget", help="what to search for")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait per reply")
    parser.add_argument("--quiet", action="store_true", help="print one line per step only")
    args = parser.parse_args()
    printer = Printer(args.quiet)
    try:
        run(args, printer)
    except StepFailed as failure:
        print(f"demo failed: {failure}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"demo failed: cannot run {args.binary}: {error}", file=sys.stderr)
        return 1
    if printer.quiet:
        print("demo session: all steps passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
