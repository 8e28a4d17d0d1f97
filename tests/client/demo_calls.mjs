// What the real-client tests of both protocol eras ask of the demo database
// (demo/lirk-demo.sql): the tool list and one call of each tool, with a fact its answer must
// hold.
import assert from 'node:assert/strict';

// Ids from demo/lirk-demo.sql.
export const ROADMAP = '6018366C-F658-47A7-9ED3-4FE53A096533';
export const HEBREW = 'CFAF0010-3F58-4AD4-A308-24D215CEB3A1';
export const NORTHWIND = '6694F229-359B-4548-81A0-D5B3FFC6E35C';

// Every tool the server registers, sorted by name as tools/list gives them. A new tool goes
// here and gets a call in CALLS below.
export const TOOLS = [
  'get_conversation',
  'get_summary',
  'list_conversations',
  'list_people',
  'search_transcripts',
  'summarize_conversation',
];

// One call of each tool: its arguments and a check of its result text.
export const CALLS = [
  ['list_conversations', {}, (text) => assert.equal(JSON.parse(text).length, 5)],
  ['search_transcripts', { query: 'contractor budget' },
    (text) => assert.ok(JSON.parse(text).some((hit) => hit.conversation.id === ROADMAP), text)],
  ['get_conversation', { id: ROADMAP }, (text) => assert.equal(JSON.parse(text).segmentCount, 24)],
  ['get_summary', { id: HEBREW }, (text) => assert.equal(JSON.parse(text).language, 'he')],
  ['list_people', {}, (text) => assert.equal(JSON.parse(text)[0].name, 'Dana Levi')],
  ['summarize_conversation', { id: NORTHWIND },
    (text) => assert.match(text, /\nConversation title: Northwind onboarding call\n/)],
];

// Every call above is in the table exactly once, so a new tool cannot go untested here.
assert.deepEqual(CALLS.map(([name]) => name).sort(), TOOLS,
  'demo_calls.mjs: add the new tool to TOOLS and give it a call in CALLS');

// Checks the names tools/list gave against TOOLS, saying what to change when they differ.
export function assertToolNames(names) {
  const unknown = names.filter((name) => !TOOLS.includes(name));
  const gone = TOOLS.filter((name) => !names.includes(name));
  assert.deepEqual(unknown, [],
    `the server offers ${unknown.join(', ')}: add each to TOOLS in ${import.meta.url} ` +
    'and give it a call in CALLS');
  assert.deepEqual(gone, [], `the server no longer offers ${gone.join(', ')}: remove it from TOOLS`);
  assert.deepEqual(names, TOOLS, 'tools/list is sorted by name');
}
