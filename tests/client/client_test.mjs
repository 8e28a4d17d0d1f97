// Drives the built lirk-mcp binary with the official MCP TypeScript SDK, the way a real
// client (Claude Desktop, Cursor, VS Code, ...) does: StdioClientTransport starts the binary,
// the SDK runs the handshake and validates every answer against its own schemas, and each
// tool in TOOLS (demo_calls.mjs) is called on the demo database (demo/lirk-demo.sql).
//
//   node tests/client/client_test.mjs --binary build/src/main/lirk-mcp \
//       --db-path build/demo/lirk-demo.sqlite --version <project(VERSION)>
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';

import { assertToolNames, HEBREW, NORTHWIND, ROADMAP } from './demo_calls.mjs';

const { values: options } = parseArgs({
  options: {
    binary: { type: 'string' },
    'db-path': { type: 'string' },
    version: { type: 'string' },  // the project's version, which the handshake must state
  },
});
const binary = options.binary ?? process.env.LIRK_MCP_BINARY;
const dbPath = options['db-path'] ?? process.env.LIRK_DEMO_DB;
const version = options.version;
if (!binary || !dbPath || !version) {
  console.error(
      'usage: client_test.mjs --binary <lirk-mcp> --db-path <demo database> --version <version>');
  process.exit(2);
}

// More ids from demo/lirk-demo.sql.
const CAPTURING = '7CC661E9-7589-4A4A-87C1-5471A4517D6C';
const NOWHERE = '00000000-0000-4000-8000-000000000000';

let client;
let transport;
let stderr = '';
let exited;

// The single text item of a tool result, and whether it was marked as an error.
function textOf(result) {
  assert.equal(result.content.length, 1, 'one content item');
  assert.equal(result.content[0].type, 'text');
  assert.equal(result.structuredContent, undefined, 'no structured content');
  return result.content[0].text;
}

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  const text = textOf(result);
  assert.equal(result.isError, false, `${name} failed: ${text}`);
  return text;
}

async function callJson(name, args) {
  return JSON.parse(await call(name, args));
}

describe('lirk-mcp with the MCP TypeScript SDK client', () => {
  before(async () => {
    transport = new StdioClientTransport({
      command: binary,
      args: ['--db-path', dbPath],
      stderr: 'pipe',
    });
    transport.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    client = new Client({ name: 'lirk-client-test', version: '1.0.0' });
    await client.connect(transport);
    // Kept before close() drops it: the exit status tells whether the session ended cleanly.
    const child = transport._process;
    exited = child
      ? new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))
      : Promise.resolve(null);
  });

  after(async () => {
    await client?.close();
    if (stderr) console.error(`lirk-mcp stderr:\n${stderr}`);
  });

  test('handshake gives the server information and instructions', () => {
    assert.deepEqual(client.getServerVersion(), { name: 'Lirk', version });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.match(client.getInstructions(), /^Read-only access to the user's Lirk data/);
  });

  test('tools/list offers the read-only tools this test knows', async () => {
    const { tools } = await client.listTools();
    assertToolNames(tools.map((tool) => tool.name));
    for (const tool of tools) {
      assert.equal(tool.annotations.readOnlyHint, true, tool.name);
      assert.equal(tool.annotations.idempotentHint, true, tool.name);
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(tool.outputSchema, undefined, tool.name);
    }
  });

  test('list_conversations lists newest first and hides conversations being captured', async () => {
    const listed = await callJson('list_conversations', {});
    assert.deepEqual(listed.map((c) => c.title), [
      'Northwind onboarding call',
      'תכנון השקת הגרסה בעברית',
      '1:1 with Dana',
      'Q3 roadmap review',
      'Lirk Mar 10, 2025 at 8:15 AM',
    ]);
    assert.deepEqual(listed[3], {
      id: ROADMAP,
      title: 'Q3 roadmap review',
      date: '2025-03-11T14:00:07Z',
      durationSeconds: 231.4,
      status: 'complete',
      language: 'en',
    });
    const capturing = await callJson('list_conversations', { status: 'capturing', limit: 5 });
    assert.deepEqual(capturing.map((c) => c.id), [CAPTURING]);
  });

  test('search_transcripts finds transcripts and summaries, in any script', async () => {
    const hits = await callJson('search_transcripts', { query: 'contractor budget' });
    assert.ok(hits.some((hit) => hit.conversation.id === ROADMAP), JSON.stringify(hits));
    assert.ok(hits.every((hit) => typeof hit.snippet === 'string' && hit.snippet.length > 0));

    const hebrew = await callJson('search_transcripts', { query: 'דף הנחיתה' });
    assert.deepEqual(hebrew.map((hit) => hit.conversation.id), [HEBREW]);

    assert.deepEqual(await callJson('search_transcripts', { query: 'design review' }), [],
      'a conversation still being captured is never a search hit');
  });

  test('get_conversation returns speakers, merged people, the event and the transcript', async () => {
    const detail = await callJson('get_conversation', { id: ROADMAP.toLowerCase() });
    assert.equal(detail.id, ROADMAP);
    assert.equal(detail.segmentCount, 24);
    assert.equal(detail.segmentsTruncated, false);
    assert.equal(detail.segments.length, 24);
    assert.deepEqual(detail.speakers, [
      { label: 'Me' },
      { label: 'Speaker 1', person: 'Dana Levi' },
      { label: 'Speaker 2', person: 'Omer Katz' },
      { label: 'Speaker 3', person: 'Maya Chen' },
    ]);
    assert.equal(detail.segments[2].speaker, 'Omer Katz');
    assert.deepEqual(detail.event.attendees, ['Alex Rivera', 'Dana Levi', 'Omer K.', 'Maya Chen']);
    assert.equal(detail.summary.language, 'en');
    assert.equal(detail.notes, 'Push for offline export in Q3. Ask Omer about the SSO timeline.');

    assert.equal(await call('get_conversation', { id: NOWHERE }), 'No conversation found with that id.');
  });

  test('get_summary returns the stored summary, or says there is none', async () => {
    const summary = await callJson('get_summary', { id: HEBREW });
    assert.equal(summary.language, 'he');
    assert.match(summary.text, /^## תקציר/);
    assert.equal(summary.createdAt, '2025-03-13T16:03:09Z');
    assert.equal(await call('get_summary', { id: NORTHWIND }),
      'No summary is available for that conversation.');
  });

  test('list_people follows person merges and counts completed conversations', async () => {
    const people = await callJson('list_people', {});
    assert.deepEqual(
      people.map((p) => [p.name, p.emails, p.conversationCount]),
      [
        ['Dana Levi', ['dana.levi@acme.example'], 2],
        ['Maya Chen', ['maya.chen@acme.example'], 1],
        ['Omer Katz', ['omer.k@gmail.example', 'omer.katz@acme.example'], 1],
        ['Priya Raman', ['priya.raman@northwind.example'], 0],
        ['נועה מזרחי', ['noa.mizrahi@acme.example'], 1],
      ],
    );
    const filtered = await callJson('list_people', { search: 'OMER' });
    assert.deepEqual(filtered.map((p) => p.name), ['Omer Katz']);
  });

  test('summarize_conversation returns a brief for the model to follow', async () => {
    const brief = await call('summarize_conversation', { id: NORTHWIND });
    assert.doesNotMatch(brief, /^---/, 'no front matter');
    assert.match(brief, /\nWrite the summary in this language: en\.\n/);
    assert.match(brief, /\nConversation title: Northwind onboarding call\n/);
    // Generic "Speaker N" labels and "Me" never enter the roster.
    assert.match(brief, /\nParticipants: Priya Raman\n/);
    assert.match(brief, /\nUser's notes \(their own context and priorities\):\nPriya runs operations/);
    assert.match(brief, /\nTranscript:\nMe: Thanks for making time, Priya\./);
    assert.ok(brief.endsWith(
      'Now write the summary as Markdown, following the rules above. Output only the summary.'));
  });

  test('bad arguments are tool errors; an unknown tool is a protocol error', async () => {
    const badId = await client.callTool({ name: 'get_summary', arguments: { id: 'not-a-uuid' } });
    assert.equal(badId.isError, true);
    assert.equal(textOf(badId), "Argument 'id' must be a valid conversation id (UUID).");

    const badType = await client.callTool({ name: 'get_summary', arguments: { id: 5 } });
    assert.equal(badType.isError, true);
    assert.match(textOf(badType), /^failed to deserialize parameters: /);

    await assert.rejects(
      client.callTool({ name: 'no_such_tool', arguments: {} }),
      (error) => error instanceof McpError && error.code === ErrorCode.InvalidParams,
    );
  });

  test('closing the connection ends the server with status 0', async () => {
    await client.close();
    assert.deepEqual(await exited, { code: 0, signal: null }, stderr);
  });
});
