// The assistant clients as they would start: each connected from the app, then run from
// nothing but the entry written into its configuration file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport, StreamableHTTPError } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { TOOLS, startHost } from "./host.mjs";

const CODE_FILE = ".claude.json";
const APP_FILE = "Library/Application Support/Claude/claude_desktop_config.json";

let home, host;
before(async () => {
  home = mkdtempSync(join(tmpdir(), "corvila-home-"));
  host = await startHost(undefined, { HOME: home });
});
after(async () => {
  await host?.stop();
  rmSync(home, { recursive: true, force: true });
});

// Connects the client in the app and gives the entry its file now holds.
async function connectClient(id, file) {
  const { status, body } = await host.api("POST", `/api/mcp/clients/${id}`);
  assert.equal(status, 200, JSON.stringify(body));
  assert.equal(body.config_path, join(home, file));
  return JSON.parse(readFileSync(join(home, file), "utf8")).mcpServers.corvila;
}

async function disconnectClient(id) {
  assert.equal((await host.api("DELETE", `/api/mcp/clients/${id}`)).status, 200);
}

function newClient() {
  return new Client({ name: "corvila-test", version: "1.0.0" });
}

test("Claude Code: the url and headers of .claude.json reach the endpoint", async () => {
  const entry = await connectClient("claude_code", CODE_FILE);
  assert.equal(entry.type, "http");
  assert.equal(entry.url, host.url);
  const client = newClient();
  await client.connect(new StreamableHTTPClientTransport(new URL(entry.url), { requestInit: { headers: entry.headers } }));
  assert.deepEqual((await client.listTools()).tools.map((t) => t.name), TOOLS);

  await disconnectClient("claude_code");
  await assert.rejects(client.ping(), (e) => e instanceof StreamableHTTPError && e.code === 401);
  await client.close();
});

test("Claude app: its command, args and env run the bridge to the endpoint", async () => {
  const entry = await connectClient("claude_app", APP_FILE);
  assert.deepEqual(entry.args, ["mcp-bridge", host.url]);
  const client = newClient();
  await client.connect(new StdioClientTransport({
    command: entry.command,
    args: entry.args,
    env: { ...entry.env, PATH: process.env.PATH, HOME: home },
    stderr: "inherit",
  }));
  assert.deepEqual((await client.listTools()).tools.map((t) => t.name), TOOLS);

  await disconnectClient("claude_app");
  await assert.rejects(client.ping(),
    (e) => e instanceof McpError && e.message.includes("a Corvila access token is required"));
  await client.close();
});
