// Drives the built lirk-mcp binary with the TypeScript SDK's v2 client
// (@modelcontextprotocol/client), which speaks the stateless 2026-07-28 revision: pinned to
// it, and in 'auto' mode, where the client probes with server/discover and falls back to the
// initialize handshake unless the answer is a modern one. The auto run watches the wire:
// one process, a server/discover, and no initialize.
//
//   node tests/client/modern_client_test.mjs --binary build/src/main/lirk-mcp \
//       --db-path build/demo/lirk-demo.sqlite --version <project(VERSION)>
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { parseArgs } from 'node:util';

import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { assertToolNames, CALLS } from './demo_calls.mjs';

const { values: options } = parseArgs({
  options: {
    binary: { type: 'string' },
    'db-path': { type: 'string' },
    version: { type: 'string' },
  },
});
const { binary, 'db-path': dbPath, version } = options;
if (!binary || !dbPath || !version) {
  console.error(
    'usage: modern_client_test.mjs --binary <lirk-mcp> --db-path <demo database> --version <version>');
  process.exit(2);
}

// A stdio transport that records what the client writes and how often it starts a process.
// Being a subclass, it also makes the 'auto' probe run on this very connection.
class WireTap extends StdioClientTransport {
  constructor(params) {
    super(params);
    this.methods = [];
    this.starts = 0;
  }
  async start() {
    this.starts += 1;
    return super.start();
  }
  async send(message) {
    if (message.method) this.methods.push(message.method);
    return super.send(message);
  }
}

async function connect(mode) {
  const transport = new WireTap({ command: binary, args: ['--db-path', dbPath], stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'lirk-modern-client-test', version: '1.0.0' },
    { versionNegotiation: { mode } });
  await client.connect(transport);
  const exited = new Promise((resolve) =>
    transport._process.once('exit', (code, signal) => resolve({ code, signal })));
  return { client, transport, exited, stderr: () => stderr };
}

async function exercise(client) {
  assert.equal(client.getProtocolEra(), 'modern');
  assert.deepEqual(client.getServerVersion(), { name: 'Lirk', version });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.match(client.getInstructions(), /^Read-only access to the user's Lirk data/);
  const { tools } = await client.listTools();
  assertToolNames(tools.map((tool) => tool.name));
  for (const [name, args, check] of CALLS) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.content.length, 1, name);
    assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
    check(result.content[0].text);
  }
}

for (const mode of [{ pin: '2026-07-28' }, 'auto']) {
  describe(`lirk-mcp with @modelcontextprotocol/client, mode ${JSON.stringify(mode)}`, () => {
    test('lists the tools and calls each one on the 2026-07-28 revision', async () => {
      const { client, transport, exited, stderr } = await connect(mode);
      try {
        await exercise(client);
        assert.equal(transport.starts, 1, 'one process');
        assert.equal(transport.methods[0], 'server/discover');
        assert.ok(!transport.methods.includes('initialize'), transport.methods.join(' '));
      } finally {
        await client.close();
      }
      assert.deepEqual(await exited, { code: 0, signal: null }, stderr());
      assert.doesNotMatch(stderr(), / ERROR /);
    });
  });
}
