// The back end without a window (corvila_mcp_test_host), started over a temporary
// folder, with a guest session and helpers for its local API.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export const HOST = process.env.CORVILA_MCP_TEST_HOST;

// The catalogue's tools, in the order tools/list names them.
export const TOOLS = [
  "list_locations", "list_directory", "search_files", "find_by_metadata", "get_file_info",
  "read_text_file", "list_tags", "add_tags", "remove_tag", "set_rating", "add_comment",
  "add_bookmark", "open_analytics_tab", "show_files_in_tab", "set_tab_view",
];

// `exe`: another copy of the test host to run; `env`: variables of its own (HOME).
export async function startHost(exe = HOST, env = {}) {
  if (!HOST) throw new Error("CORVILA_MCP_TEST_HOST names the test host executable");
  const root = mkdtempSync(join(tmpdir(), "corvila-mcp-"));
  const child = spawn(exe, [root], { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, ...env } });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve(Number(line)));
    child.once("exit", (code) => reject(new Error(`the test host ended with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const host = {
    port,
    base,
    url: `${base}/mcp`,
    session: null,
    async api(method, path, body) {
      const headers = { authorization: `Bearer ${host.session}` };
      if (body !== undefined) headers["content-type"] = "application/json";
      const response = await fetch(base + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: response.status, body: await response.json() };
    },
    async newToken(name = "SDK test") {
      const { status, body } = await host.api("POST", "/api/mcp/tokens", { name });
      if (status !== 200) throw new Error(`token: ${status} ${JSON.stringify(body)}`);
      return body;
    },
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
  const guest = await fetch(`${base}/api/auth/guest`, { method: "POST" });
  host.session = (await guest.json()).token;
  return host;
}
