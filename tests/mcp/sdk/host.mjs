// The back end without a window (corvila_mcp_test_host), started over a temporary
// folder, with a guest session and helpers for its local API.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export const HOST = process.env.CORVILA_MCP_TEST_HOST;

// `exe`: another copy of the test host to run.
export async function startHost(exe = HOST) {
  if (!HOST) throw new Error("CORVILA_MCP_TEST_HOST names the test host executable");
  const root = mkdtempSync(join(tmpdir(), "corvila-mcp-"));
  const child = spawn(exe, [root], { stdio: ["ignore", "pipe", "inherit"] });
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
