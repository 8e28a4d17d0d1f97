// Validates recorded stateless replies against the 2026-07-28 JSON schema, the copy that the
// official conformance suite ships and checks the wire with, and in the way the suite's
// `wire-schema-valid` check does: an error by the definition that its code has (else
// JSONRPCErrorResponse), a result first as the result of the method asked, then as a
// JSONRPCResultResponse. The validator is the suite's own (ajv with its formats), as pinned by
// tests/client/package-lock.json.
//
//   node check_replies.mjs <recorded.jsonl>
//
// Each line of the input is {"sent": <request line>, "reply": <reply line>}, as the raw-line
// table of the stateless era records them (LIRK_WIRE_RECORD). Checked are every result that
// the stateless era gave and every error reply (both eras give errors the same shape); the
// handshake era's results have a schema of their own.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const suiteEntry = join(
  here, '..', 'client', 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
const VERSION = '2026-07-28';

// The suite bundles each revision's schema as an object literal in its one minified file.
// Returns the end (exclusive) of the literal that opens at `start`, skipping strings.
function literalEnd(text, start) {
  const closers = [];
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    const top = closers[closers.length - 1];
    if (top === '`') {
      if (c === '\\') i++;
      else if (c === '`') closers.pop();
      else if (c === '$' && text[i + 1] === '{') {
        closers.push('}');
        i++;
      }
    } else if (c === '"' || c === "'") {
      for (i++; text[i] !== c; i++) if (text[i] === '\\') i++;
    } else if (c === '`') {
      closers.push('`');
    } else if (c === '{' || c === '[' || c === '(') {
      closers.push({ '{': '}', '[': ']', '(': ')' }[c]);
    } else if (c === '}' || c === ']' || c === ')') {
      if (closers.pop() !== c) throw new Error(`unbalanced schema literal at ${i}`);
      if (closers.length === 0) return i + 1;
    }
  }
  throw new Error('unterminated schema literal');
}

// The 2026-07-28 schema is the one 2020-12 schema that defines server/discover.
export function loadSchema() {
  const text = readFileSync(suiteEntry, 'utf8');
  const marker = '{$schema:`https://json-schema.org/draft/2020-12/schema`,$defs:{Annotations:';
  const found = [];
  for (let at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
    // A pure literal: evaluated with nothing in scope, it cannot reach anything else.
    const schema = vm.runInNewContext(`(${text.slice(at, literalEnd(text, at))})`, {});
    if (schema.$defs.DiscoverRequest?.properties?.method?.const === 'server/discover') {
      found.push(schema);
    }
  }
  if (found.length !== 1) {
    throw new Error(`expected one ${VERSION} schema in ${suiteEntry}, found ${found.length}`);
  }
  return found[0];
}

export function makeValidator(schema) {
  const require = createRequire(suiteEntry);
  const { Ajv2020 } = require('ajv/dist/2020.js');
  const addFormats = require('ajv-formats');
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  (addFormats.default ?? addFormats)(ajv);
  ajv.addFormat('byte', true);
  const id = `mcp://${VERSION}/schema.json`;
  ajv.addSchema({ ...schema, $id: id });
  const defs = schema.$defs;
  const has = (name) => name in defs;
  // The method each request definition names, the result definition that goes with it, and
  // the error definition that each fixed error code has.
  const resultOf = new Map();
  const errorOf = new Map();
  for (const [name, def] of Object.entries(defs)) {
    const method = def.properties?.method?.const;
    if (typeof method === 'string' && name.endsWith('Request')) {
      const result = `${name.slice(0, -'Request'.length)}Result`;
      if (has(result)) resultOf.set(method, result);
    }
    for (const part of def.properties?.error?.allOf ?? []) {
      const code = part.properties?.code?.const;
      if (typeof code === 'number') errorOf.set(code, name);
    }
  }
  const compiled = new Map();
  const check = (name, value) => {
    if (!compiled.has(name)) compiled.set(name, ajv.compile({ $ref: `${id}#/$defs/${name}` }));
    const validate = compiled.get(name);
    if (validate(value)) return [];
    return validate.errors.map((e) => `${name}${e.instancePath}: ${e.message}`);
  };
  const errorResponse = has('JSONRPCErrorResponse') ? 'JSONRPCErrorResponse' : 'JSONRPCError';
  const resultResponse = has('JSONRPCResultResponse') ? 'JSONRPCResultResponse' : 'JSONRPCResponse';
  return (reply, method) => {
    if (reply.error !== undefined && reply.error !== null) {
      return check(errorOf.get(reply.error.code) ?? errorResponse, reply);
    }
    if (reply.result === undefined) return ['neither a result nor an error'];
    const resultDef = resultOf.get(method);
    const errors = resultDef ? check(resultDef, reply.result) : [];
    return errors.length > 0 ? errors : check(resultResponse, reply);
  };
}

// Whether a request's result is the stateless era's. A result there is only ever given to
// server/discover or to a request whose `_meta` names the protocol version: a request without
// that member is refused with -32602, or, inside a handshake session, served by that session
// (a 2025-11-25 client may carry other io.modelcontextprotocol/ members in `_meta`).
function statelessResult(request) {
  if (request?.method === 'server/discover') return true;
  const meta = request?.params?._meta;
  return (
    meta !== null && typeof meta === 'object' && !Array.isArray(meta) &&
    'io.modelcontextprotocol/protocolVersion' in meta
  );
}

function parseOrUndefined(line) {
  try {
    return JSON.parse(line);
  } catch {
    return undefined;
  }
}

async function main() {
  const file = process.argv[2];
  if (!file) {
    console.error('usage: node check_replies.mjs <recorded.jsonl>');
    process.exit(2);
  }
  const validate = makeValidator(loadSchema());
  const records = readFileSync(file, 'utf8').split('\n').filter((line) => line.trim() !== '');
  let checked = 0;
  let failed = 0;
  for (const line of records) {
    const { sent, reply: replyLine } = JSON.parse(line);
    const request = parseOrUndefined(sent);
    const reply = parseOrUndefined(replyLine);
    if (reply === undefined) {
      checked++;
      console.log(`not JSON: ${replyLine}\n  in reply to: ${sent}`);
      failed++;
      continue;
    }
    const isError = reply.error !== undefined;
    if (!isError && !statelessResult(request)) continue;
    checked++;
    const errors = validate(reply, request?.method);
    if (errors.length > 0) {
      failed++;
      console.log(`invalid: ${replyLine}\n  in reply to: ${sent}`);
      for (const e of errors.slice(0, 6)) console.log(`  ${e}`);
    }
  }
  // A table that recorded nothing would pass vacuously.
  if (checked === 0) {
    console.log(`no stateless reply recorded in ${file}`);
    process.exit(1);
  }
  console.log(
    `${checked} stateless replies of the raw-line table checked against the ${VERSION} ` +
      `schema: ${checked - failed} valid, ${failed} invalid`);
  process.exit(failed === 0 ? 0 : 1);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
