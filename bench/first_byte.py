#!/usr/bin/python3
"""Time from sending a streaming chat request to the first byte of its streamed body,
over one keep-alive connection:  first_byte.py <port> <path> <count>
Prints the median and the 99th percentile in microseconds."""
import socket
import sys
import time

port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
body = b'{"model":"gpt-stand-in","stream":true,"messages":[{"role":"user","content":"hi"}]}'
request = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           f"Authorization: Bearer bench-key\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body
sock = socket.create_connection(("127.0.0.1", port))
sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
times = []
for i in range(count):
    start = time.perf_counter()
    sock.sendall(request)
    data = b""
    first = None
    while True:
        piece = sock.recv(65536)
        if not piece:
            sys.exit("connection closed")
        data += piece
        head_end = data.find(b"\r\n\r\n")
        if first is None and head_end >= 0 and len(data) > head_end + 4:
            first = time.perf_counter()
        if data.endswith(b"0\r\n\r\n") and b"[DONE]" in data:
            break
    if i >= 20:  # warm-up left out
        times.append((first - start) * 1e6)
times.sort()
print(f"{times[len(times) // 2]:.0f} {times[int(len(times) * 0.99)]:.0f}")
