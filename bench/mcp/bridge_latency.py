"""Median round trip of one ping, straight to the endpoint (keep-alive) and through the
bridge's stdio, from the same client; prints both and the difference."""
import http.client
import json
import statistics
import subprocess
import sys
import time
from urllib.parse import urlparse

exe, url, token = sys.argv[1:4]
rounds = 2000
ping = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"})

target = urlparse(url)
conn = http.client.HTTPConnection(target.hostname, target.port)
headers = {"content-type": "application/json", "authorization": f"Bearer {token}"}


def direct():
    conn.request("POST", target.path, ping, headers)
    response = conn.getresponse()
    return response.read()


bridge = subprocess.Popen([exe, "mcp-bridge", url], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          env={"CORVILA_AUTH": f"Bearer {token}"})


def bridged():
    bridge.stdin.write(ping.encode() + b"\n")
    bridge.stdin.flush()
    return bridge.stdout.readline()


def median_ms(call):
    for _ in range(100):
        call()
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


d = median_ms(direct)
b = median_ms(bridged)
bridge.stdin.close()
bridge.wait()
print(f"{'ping straight to the endpoint (median)':44} {d:9.3f} ms")
print(f"{'ping through mcp-bridge (median)':44} {b:9.3f} ms")
print(f"{'added by the bridge':44} {b - d:9.3f} ms")
