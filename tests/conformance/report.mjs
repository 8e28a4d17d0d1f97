// Judges the official conformance suite's results for lirk-mcp: one line per scenario, pass,
// FAIL or n/a with its reason from not_applicable.txt. Fails (status 1) when any check that
// applies fails or warns, when a scenario that the suite lists for a revision left no
// results, or when an entry of the not-applicable list matched nothing.
//
//   node report.mjs --not-applicable <file> <revision>=<results dir> [<revision>=<dir>…]
//
// Each results dir is what `conformance server --suite all --spec-version <revision>
// --output-dir <dir>` wrote: a folder per scenario holding its checks.json.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const suiteEntry = join(
  here, '..', 'client', 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');

// Statuses that do not fail a check: the suite's notes, and checks it could not reach
// because an earlier step already told.
const OK = new Set(['SUCCESS', 'INFO', 'SKIPPED']);
// Judged in every scenario, listed or not: whatever the server answers must fit the schema.
const ALWAYS_JUDGED = 'wire-schema-valid';

function parseNotApplicable(file) {
  const entries = [];
  readFileSync(file, 'utf8').split('\n').forEach((raw, index) => {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) return;
    const match = /^(\S+?)(?::(\S+))?(?:\s+@(\S+))?\s+(\S.*)$/.exec(line);
    if (!match) throw new Error(`${file}:${index + 1}: expected "<scenario>[:<check>] [@<revision>] <reason>"`);
    const [, scenario, check, revision, reason] = match;
    entries.push({ scenario, check, revision, reason, where: `${file}:${index + 1}`, used: false });
  });
  return entries;
}

// The scenarios that the suite runs for a revision, as its own `list` names them.
function listedScenarios(revision) {
  const out = execFileSync(
    process.execPath, [suiteEntry, 'list', '--server', '--spec-version', revision],
    { encoding: 'utf8' });
  return [...out.matchAll(/^\s+- (\S+)/gm)].map((m) => m[1]);
}

// A scenario's checks from its results folder, "server-<scenario>-<timestamp>".
function readResults(dir) {
  const byScenario = new Map();
  for (const name of readdirSync(dir)) {
    const match = /^server-(.+)-\d{4}-\d\d-\d\dT[\d-]+Z$/.exec(name);
    const file = join(dir, name, 'checks.json');
    if (match && existsSync(file)) byScenario.set(match[1], JSON.parse(readFileSync(file, 'utf8')));
  }
  return byScenario;
}

function oneLine(text, max = 200) {
  const flat = String(text ?? '').replace(/\s+/g, ' ').trim();
  return flat.length > max ? `${flat.slice(0, max - 1)}…` : flat;
}

function judge(revision, dir, entries) {
  const applies = (e) => e.revision === undefined || e.revision === revision;
  const results = readResults(dir);
  const scenarios = listedScenarios(revision);
  for (const name of results.keys()) if (!scenarios.includes(name)) scenarios.push(name);
  const tally = { passed: 0, failed: 0, notApplicable: 0 };
  console.log(`\nconformance, revision ${revision} (${scenarios.length} scenarios):`);
  for (const scenario of scenarios) {
    const whole = entries.find((e) => applies(e) && e.scenario === scenario && !e.check);
    const checks = results.get(scenario);
    if (whole) whole.used = true;
    if (!checks) {
      // Not run at all: a crash or a time-out of the suite itself.
      tally.failed++;
      console.log(`  FAIL  ${scenario}: no results (the suite did not finish it)`);
      continue;
    }
    const excused = [];
    const failures = [];
    for (const c of checks) {
      const entry = entries.find(
        (e) => applies(e) && e.scenario === scenario && e.check === c.id);
      if (entry) entry.used = true;
      if (entry || (whole && c.id !== ALWAYS_JUDGED)) {
        if (entry && !excused.includes(entry)) excused.push(entry);
        continue;
      }
      if (!OK.has(c.status)) failures.push(c);
    }
    if (failures.length > 0) {
      tally.failed++;
      console.log(`  FAIL  ${scenario}`);
      for (const c of failures) {
        console.log(`          ${c.status} ${c.id}: ${oneLine(c.errorMessage ?? c.description)}`);
      }
    } else if (whole) {
      tally.notApplicable++;
      console.log(`  n/a   ${scenario}: ${whole.reason}`);
    } else {
      tally.passed++;
      console.log(`  pass  ${scenario}`);
    }
    for (const e of excused) console.log(`          n/a ${e.check}: ${e.reason}`);
  }
  console.log(
    `revision ${revision}: ${tally.passed} scenarios passed, ${tally.failed} failed, ` +
      `${tally.notApplicable} not applicable`);
  return tally.failed;
}

function main() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--not-applicable');
  if (at < 0 || at + 1 >= args.length) {
    console.error('usage: node report.mjs --not-applicable <file> <revision>=<dir>…');
    process.exit(2);
  }
  const entries = parseNotApplicable(args[at + 1]);
  const runs = args.filter((_, i) => i !== at && i !== at + 1).map((a) => a.split('='));
  if (runs.length === 0 || runs.some((r) => r.length !== 2)) {
    console.error('usage: node report.mjs --not-applicable <file> <revision>=<dir>…');
    process.exit(2);
  }
  let failed = 0;
  for (const [revision, dir] of runs) failed += judge(revision, dir, entries);
  const unused = entries.filter((e) => !e.used);
  for (const e of unused) {
    const what = e.check ? `${e.scenario}:${e.check}` : e.scenario;
    console.log(`not-applicable entry that matched nothing: ${what} (${e.where})`);
  }
  process.exit(failed === 0 && unused.length === 0 ? 0 : 1);
}

main();
