// Checks the bundle's optional database setting end to end. Claude Desktop builds the server's
// command line with getMcpConfigForManifest from @anthropic-ai/mcpb (pinned here); this asks it
// for the command line of each way a user can leave the setting, runs the packed binary with
// that command line and --health-check, and fails (status 1) unless:
//   - left unset or empty, the server reads the app's default database exactly as without
//     --db-path (a HOME that holds Lirk data: the check is ok);
//   - set to a file (a path with a space and non-ASCII letters), it reads that file (a HOME
//     without Lirk data: ok only if the file was used).
//
//   node tools/mcpb/check_db_path.mjs BUNDLE_DIR DATABASE
//
// BUNDLE_DIR holds manifest.json and the binary it names; DATABASE is a Lirk database to copy.
import { getMcpConfigForManifest } from "@anthropic-ai/mcpb";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const [bundleArg, database] = process.argv.slice(2);
if (!bundleArg || !database) {
  console.error("usage: node tools/mcpb/check_db_path.mjs BUNDLE_DIR DATABASE");
  process.exit(2);
}
const bundle = resolve(bundleArg);
const manifest = JSON.parse(readFileSync(join(bundle, "manifest.json"), "utf8"));

const scratch = mkdtempSync(join(tmpdir(), "lirk-bundle-"));
const homeWithData = join(scratch, "home with data");
const appDir = join(homeWithData, "Library", "Application Support", "app.lirk.Lirk");
mkdirSync(appDir, { recursive: true });
copyFileSync(database, join(appDir, "Lirk.sqlite"));
const emptyHome = join(scratch, "empty home");
mkdirSync(emptyHome);
const chosen = join(scratch, "Lirk data", "שיחות Ünïcode.sqlite");
mkdirSync(join(scratch, "Lirk data"));
copyFileSync(database, chosen);

const cases = [
  { name: "setting left unset", userConfig: {}, home: homeWithData },
  { name: "setting empty", userConfig: { db_path: "" }, home: homeWithData },
  { name: "setting a file", userConfig: { db_path: chosen }, home: emptyHome },
];

let failures = 0;
try {
  for (const c of cases) {
    const config = await getMcpConfigForManifest({
      manifest,
      extensionPath: bundle,
      systemDirs: { HOME: c.home },
      userConfig: c.userConfig,
      pathSeparator: "/",
    });
    if (!config) {
      console.log(`check_db_path: ${c.name}: Claude Desktop would not start the server`);
      ++failures;
      continue;
    }
    const run = spawnSync(config.command, [...(config.args ?? []), "--health-check"], {
      env: { ...config.env, HOME: c.home, PATH: process.env.PATH },
      encoding: "utf8",
    });
    const line = (run.stdout ?? "").trim();
    let ok = false;
    try {
      ok = run.status === 0 && JSON.parse(line).ok === true;
    } catch {}
    console.log(`check_db_path: ${c.name}: args ${JSON.stringify(config.args)} -> ` +
                `${ok ? "reads the intended database" : `status ${run.status}: ${line} ${run.stderr}`}`);
    if (!ok) ++failures;
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
