// The official MCP TypeScript SDK as the assistant: over Streamable HTTP straight to
// the endpoint, and over stdio through the bridge.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport, StreamableHTTPError } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import { copyFileSync, mkdtempSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { HOST, TOOLS, startHost } from "./host.mjs";

const OFF = "the Claude connector is turned off in Corvila (account menu → Connect Claude)";
const HINT = " - set up the Claude app again in Corvila (account menu → Connect Claude)";
const NOT_RUNNING = "Corvila isn't running - open the Corvila app, then try again";

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.stop(); });

async function httpClient(token) {
  const client = new Client({ name: "corvila-test", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(host.url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

async function bridgeClient(token, url = host.url) {
  const client = new Client({ name: "corvila-test", version: "1.0.0" });
  const transport = new StdioClientTransport({
    command: HOST,
    args: ["mcp-bridge", url],
    env: { CORVILA_AUTH: `Bearer ${token}`, PATH: process.env.PATH, HOME: process.env.HOME ?? "/" },
    stderr: "inherit",
  });
  await client.connect(transport);
  return client;
}

// The same session, whichever way the client reaches the app.
async function exercise(client) {
  assert.equal(client.getServerVersion().name, "corvila");
  assert.equal(client.getServerVersion().title, "Corvila");
  assert.match(client.getInstructions(), /^Corvila is a file manager for the files on this computer/);
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.deepEqual(await client.ping(), {});
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), TOOLS);
  const types = tools.find((t) => t.name === "open_analytics_tab").inputSchema.properties.types;
  assert.deepEqual(types.items.enum, ["images", "videos", "audio", "documents", "folder", "code", "packages", "executable"]);
  assert.deepEqual(await client.callTool({ name: "no_such_tool", arguments: {} }),
    { content: [{ type: "text", text: "unknown tool: no_such_tool" }], isError: true });
  const locations = await client.callTool({ name: "list_locations" });
  assert.equal(locations.isError, false);
  assert.match(locations.content[0].text, /^Home folder: .* \(linux\)\n\nDisks:\n/);
}

async function connection(id) {
  const { body } = await host.api("GET", "/api/mcp/connections");
  return body.connections.find((c) => c.id === id);
}

test("over Streamable HTTP: handshake, tools, a call, and the use recorded", async () => {
  const token = await host.newToken();
  assert.equal((await connection(token.id)).last_used_at, null);
  const client = await httpClient(token.token);
  assert.equal(client.transport.protocolVersion, "2025-11-25");
  await exercise(client);
  assert.match((await connection(token.id)).last_used_at, /^\d{4}-\d\d-\d\dT/);
  await client.close();
});

test("over Streamable HTTP: switched off, then a deleted token", async () => {
  const token = await host.newToken();
  const client = await httpClient(token.token);
  assert.equal((await host.api("PUT", "/api/mcp/settings", { enabled: false })).body.enabled, false);
  await assert.rejects(client.ping(), (e) => e instanceof StreamableHTTPError && e.code === 503 && e.message.includes(OFF));
  await host.api("PUT", "/api/mcp/settings", { enabled: true });
  assert.deepEqual(await client.ping(), {});

  assert.deepEqual((await host.api("DELETE", `/api/mcp/connections/${token.id}`)).body, { deleted: true });
  await assert.rejects(client.ping(), (e) => e instanceof StreamableHTTPError && e.code === 401);
  await client.close();
});

test("through the bridge: handshake, tools, a call, switch off, deleted token", async () => {
  const token = await host.newToken();
  const client = await bridgeClient(token.token);
  await exercise(client);

  await host.api("PUT", "/api/mcp/settings", { enabled: false });
  await assert.rejects(client.ping(), (e) => e instanceof McpError && e.code === -32000 && e.message.includes(OFF));
  await host.api("PUT", "/api/mcp/settings", { enabled: true });

  await host.api("DELETE", `/api/mcp/connections/${token.id}`);
  await assert.rejects(client.ping(),
    (e) => e instanceof McpError && e.code === -32000 && e.message.includes("a Corvila access token is required" + HINT));
  await client.close();
});

test("the tools over real files: what a tool writes the routes read, and the other way round", async () => {
  const dir = mkdtempSync(join(tmpdir(), "corvila-tools-"));
  const file = join(dir, "notes 1.txt");
  writeFileSync(file, "one\ntwo\n");
  const client = await httpClient((await host.newToken()).token);
  const call = async (name, args) => {
    const { content, isError } = await client.callTool({ name, arguments: args });
    return { text: content[0].text, isError };
  };
  try {
    assert.deepEqual(await call("add_tags", { path: file, tags: ["Beach", "beach"] }),
      { text: `Tagged ${file} with Beach. It already had beach.`, isError: false });
    const tags = (await host.api("GET", `/api/tags?path=${encodeURIComponent(file)}`)).body;
    assert.deepEqual(tags.map((t) => t.tag), ["Beach"]);

    assert.equal((await host.api("PUT", "/api/ratings", { path: file, rating: 4 })).status, 200);
    assert.equal((await host.api("POST", "/api/tags", { path: file, tag: "work" })).status, 200);
    assert.deepEqual(await call("list_directory", { path: dir }),
      { text: `${dir}: 0 folder(s), 1 file(s).\n\n- notes 1.txt (8 B, modified ` +
          (await call("get_file_info", { path: file })).text.match(/modified: (.*)/)[1] + ") ★★★★ [tags: Beach, work]",
        isError: false });

    assert.deepEqual(await call("add_comment", { path: file, body: "seen" }),
      { text: `Commented on ${file} as guest.`, isError: false });
    const comments = (await host.api("GET", `/api/comments?path=${encodeURIComponent(file)}`)).body;
    assert.deepEqual(comments.map((c) => [c.author_username, c.body]), [["guest", "seen"]]);

    assert.deepEqual(await call("read_text_file", { path: file, start_line: 2 }),
      { text: `${file} (8 B, 2 line(s), from line 2)\n\ntwo\n`, isError: false });
    assert.deepEqual(await call("show_files_in_tab", { title: "T", paths: [file] }),
      { text: "server error: the Corvila window isn't available", isError: true });
  } finally {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("through the bridge with the app stopped: it isn't running", async () => {
  const token = await host.newToken();
  const client = await bridgeClient(token.token);
  assert.deepEqual(await client.ping(), {});
  await host.stop();
  await assert.rejects(client.ping(), (e) => e instanceof McpError && e.code === -32000 && e.message.includes(NOT_RUNNING));
  await assert.rejects(client.listTools(), (e) => e instanceof McpError && e.message.includes(NOT_RUNNING));
  await client.close();
  host = null;
});

test("the bridge command names the executable, also once an upgrade replaced it", async () => {
  const dir = mkdtempSync(join(tmpdir(), "corvila-exe-"));
  const exe = join(dir, "corvila");
  copyFileSync(HOST, exe);
  const replaced = await startHost(exe);
  try {
    const before = (await replaced.api("GET", "/api/mcp/connections")).body;
    assert.equal(before.bridge_command, exe);
    assert.equal(before.mcp_url, `http://127.0.0.1:${replaced.port}/mcp`);
    assert.deepEqual(before.connections, []);
    unlinkSync(exe); // Linux now names it "<path> (deleted)"
    assert.equal((await replaced.api("GET", "/api/mcp/connections")).body.bridge_command, exe);
  } finally {
    await replaced.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
