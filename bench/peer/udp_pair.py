# The baseline: the same ping and reply between two plain sockets of one python3
# process, a thread answering. Prints the median and p99 in microseconds.
import json, socket, statistics, sys, threading, time

count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
ping = json.dumps({"kind": "corvila-discover", "device_id": "5b0e3f4c-9a39-4a36-9a52-0c1c8e1f7a10"},
                  separators=(",", ":")).encode()
reply = json.dumps({"kind": "corvila-here", "device_id": "5b0e3f4c-9a39-4a36-9a52-0c1c8e1f7a10",
                    "device_name": "Mac", "port": 48902}, separators=(",", ":")).encode()
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 0))

def answer():
    while True:
        data, source = server.recvfrom(512)
        if json.loads(data).get("kind") == "corvila-discover":
            server.sendto(reply, source)

threading.Thread(target=answer, daemon=True).start()
client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
times = []
for _ in range(count):
    start = time.perf_counter()
    client.sendto(ping, server.getsockname())
    client.recvfrom(512)
    times.append((time.perf_counter() - start) * 1e6)
times.sort()
print(f"{statistics.median(times):.1f} {times[int(len(times) * 0.99) - 1]:.1f}")
