// The file tools through the official MCP SDK client, against Corvila's endpoint (Streamable
// HTTP, and over stdio through its bridge) and the reference MCP filesystem server (stdio),
// on one fixture in one run: a folder of 10,000 files (as read before, and changed before
// each call), a tree of 200,000 entries searched for a name nothing has, and a 10 MiB
// text file. The clients take turns in rounds, a block of calls each. Prints each one's
// median, the ratio, and whether the answers agree.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startHost } from "../../tests/mcp/sdk/host.mjs";

const RUNS = Number(process.env.RUNS ?? 9);
// Rounds of one block of calls per client. A machine's speed can drift by more than the
// margins within seconds: with a single block each, a ratio could set a slow moment of
// one side against a fast one of the other. Within a block the calls stay in a row, so
// that each finds its client and server warm.
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const here = dirname(fileURLToPath(import.meta.url));
const root = mkdtempSync(join(tmpdir(), "corvila-tools-bench-"));

function fixture() {
  const flat = join(root, "flat");
  mkdirSync(flat);
  for (let i = 0; i < 10000; ++i) writeFileSync(join(flat, `file-${String(i).padStart(5, "0")}.txt`), "x");
  const tree = join(root, "tree");
  for (let d = 0; d < 200; ++d) { // 200 folders of 999 files: 200,000 entries
    const dir = join(tree, `d${d}`);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 999; ++f) writeFileSync(join(dir, `f${f}.dat`), "");
  }
  const big = join(root, "big.txt");
  writeFileSync(big, "a line of text\n".repeat(699051)); // 10 MiB and a little
  return { flat, tree, big };
}

async function call(client, name, args) {
  const start = process.hrtime.bigint();
  // The reference's search takes tens of seconds, past the client's default timeout.
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (result.isError) throw new Error(`${name}: ${result.content[0].text}`);
  return { ms, answer: result.content[0].text };
}

// `runs` calls in a row, timed into `times`, after one that warms caches and is not
// counted; `before` runs ahead of each call, untimed. Gives the last answer.
async function block(client, [name, args], runs, before, times) {
  let answer;
  for (let i = 0; i <= runs; ++i) {
    before();
    const { ms, answer: text } = await call(client, name, args);
    answer = text;
    if (i > 0) times.push(ms);
  }
  return answer;
}

// Each side's median over its blocks of every round, and its last answer. Every other
// round goes the other way round, so no side always follows the same one.
async function timed(sides, rounds, before = () => {}) {
  const times = sides.map(() => []), answers = [];
  for (let round = 0; round < rounds; ++round) {
    const order = [...sides.keys()];
    if (round % 2) order.reverse();
    for (const k of order) answers[k] = await block(sides[k].client, sides[k].call, sides[k].runs, before, times[k]);
  }
  return times.map((t, k) => ({ ms: t.sort((a, b) => a - b)[Math.floor(t.length / 2)], answer: answers[k] }));
}

const paths = fixture();
execFileSync("sync"); // the fixture's writeback would otherwise run under the first timings
const host = await startHost();
const ours = new Client({ name: "bench", version: "1.0.0" });
await ours.connect(new StreamableHTTPClientTransport(new URL(host.url), {
  requestInit: { headers: { Authorization: `Bearer ${(await host.newToken()).token}` } },
}));
// The same endpoint over stdio through Corvila's own bridge, as an assistant's app runs
// it: the transport is then the reference's, and the HTTP client the bridge's.
const bridged = new Client({ name: "bench", version: "1.0.0" });
await bridged.connect(new StdioClientTransport({
  command: process.env.CORVILA_MCP_TEST_HOST,
  args: ["mcp-bridge", host.url],
  env: { CORVILA_AUTH: `Bearer ${(await host.newToken("bridge")).token}`, PATH: process.env.PATH, HOME: process.env.HOME ?? "/" },
  stderr: process.env.BENCH_STDERR ? "inherit" : "ignore",
}));
const reference = new Client({ name: "bench", version: "1.0.0" });
await reference.connect(new StdioClientTransport({
  command: process.execPath,
  args: [join(here, "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js"), root],
  stderr: process.env.BENCH_STDERR ? "inherit" : "ignore",
}));

const names = (lines, re) => new Set(lines.split("\n").map((l) => l.match(re)?.[1]).filter(Boolean));
const listed = {
  ours: ["list_directory", { path: paths.flat, limit: 1000 }],
  reference: ["list_directory", { path: paths.flat }],
  agree: (a, b) => {
    const mine = names(a, /^- (\S+) \(/), theirs = names(b, /^\[FILE\] (.+)$/);
    return mine.size === 1000 && [...mine].every((n) => theirs.has(n));
  },
};
let added = 0;
const cases = [
  { what: "list_directory of 10,000 files", ...listed },
  {
    // Corvila reads a folder again only once it has changed: this is that reading.
    what: "list_directory of 10,000 files, one more before each call",
    ...listed,
    before: () => writeFileSync(join(paths.flat, `added-${added++}.txt`), "x"),
  },
  {
    what: "search_files, no hits, 200,000 entries",
    ours: ["search_files", { path: paths.tree, query: "no-such-name" }],
    reference: ["search_files", { path: paths.tree, pattern: "**/*no-such-name*" }],
    // Each takes the reference tens of seconds.
    referenceRuns: Math.min(RUNS, 3),
    rounds: 1,
    agree: (a, b) => a.startsWith("Nothing in ") && b === "No matches found",
  },
  {
    // The reference's whole 10 MiB answer ends its stdio connection, so it is asked for
    // the lines that make up the 50,000 bytes Corvila answers with.
    what: "read_text_file of 10 MiB (reference: head 3334)",
    ours: ["read_text_file", { path: paths.big }],
    reference: ["read_text_file", { path: paths.big, head: 3334 }],
    agree: (a, b) => {
      const body = a.slice(a.indexOf("\n\n") + 2, a.indexOf("\n\n[… cut off"));
      return body.length === 50000 && b.startsWith(body);
    },
  },
];

try {
  for (const c of cases) {
    const [mine, stdio, theirs] = await timed([
      { client: ours, call: c.ours, runs: RUNS },
      { client: bridged, call: c.ours, runs: RUNS },
      { client: reference, call: c.reference, runs: c.referenceRuns ?? RUNS },
    ], c.rounds ?? ROUNDS, c.before);
    // A folder changed before each call gives each client its own last listing.
    const bridgeAgrees = c.before ? c.agree(stdio.answer, theirs.answer) : stdio.answer === mine.answer;
    const agree = c.agree(mine.answer, theirs.answer) && bridgeAgrees ? "answers agree" : "ANSWERS DIFFER";
    console.log(`${c.what}: corvila ${mine.ms.toFixed(1)} ms (through its stdio bridge ${stdio.ms.toFixed(1)} ms), ` +
      `reference ${theirs.ms.toFixed(1)} ms, ratio ${(mine.ms / theirs.ms).toFixed(3)} ` +
      `(bridge ${(stdio.ms / theirs.ms).toFixed(3)}) (${agree})`);
  }
} finally {
  await ours.close();
  await bridged.close();
  await reference.close();
  await host.stop();
  rmSync(root, { recursive: true, force: true });
}
