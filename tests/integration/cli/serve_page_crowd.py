#!/usr/bin/python3
# Clients of another user of this machine that try to hold serve-page's request slots without the
# token: requests for the page that announce a one-byte body and never send it, and 1 MiB uploads sent
# a few bytes at a time (half to the bridge, half to the page). A connection the server ends is opened
# again at once, so the crowd keeps its size for the whole run.
#   serve_page_crowd.py PORT SLOW_BODIES UPLOADS SECONDS
# Prints "ready" once every connection is open, and at the end one JSON line: how many answers of each
# HTTP status the crowd received.
import json
import socket
import sys
import time

port, slow_bodies, uploads, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
host = f"127.0.0.1:{port}"
heads = {
    "body": f"GET / HTTP/1.1\r\nHost: {host}\r\nContent-Length: 1\r\n\r\n".encode(),
    "bridge": f"POST /bridge/call HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
              f"Content-Length: {1 << 20}\r\n\r\n".encode(),
    "page": f"POST / HTTP/1.1\r\nHost: {host}\r\nContent-Length: {1 << 20}\r\n\r\n".encode(),
}
kinds = ["body"] * slow_bodies + ["bridge", "page"] * (uploads // 2)
statuses = {}


def opened(kind):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    try:
        s.send(heads[kind])
    except OSError:
        pass
    return [s, kind, b""]


def answered(client):
    """Reads what arrived; True when the server has ended the connection."""
    s = client[0]
    try:
        got = s.recv(4096)
    except BlockingIOError:
        return False
    except OSError:
        got = b""
    if got:
        client[2] += got
        return False
    first = client[2].split(b"\r\n", 1)[0].split(b" ")
    status = first[1].decode() if len(first) > 1 else "closed"
    statuses[status] = statuses.get(status, 0) + 1
    s.close()
    return True


crowd = [opened(kind) for kind in kinds]
print("ready", flush=True)
end = time.monotonic() + seconds
while time.monotonic() < end:
    for i, client in enumerate(crowd):
        if client[1] != "body":
            try:
                client[0].send(b"x" * 16)
            except OSError:
                pass
        if answered(client):
            crowd[i] = opened(client[1])
    time.sleep(0.1)
for client in crowd:
    client[0].close()
print(json.dumps(statuses, sort_keys=True), flush=True)
