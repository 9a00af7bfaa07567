#!/usr/bin/python3
"""Small network helpers for the test gateway (scripts/servers/gateway.sh).

  stun ADDR1 ADDR2 PORT1 PORT2
      A STUN Binding responder (RFC 5389 with the RFC 5780 CHANGE-REQUEST
      attribute) on two addresses and two ports of the WAN side. The gateway
      daemon learns its external address from it; a request asking for a
      changed address or port is answered from the other socket.
  wan-sender BIND_ADDR PORT FROM_ADDR ALLOWED_DEST
      Listens for "SEND <port> <token>" datagrams from the LAN and sends
      <token> from a fresh socket on FROM_ADDR to ALLOWED_DEST:<port>, i.e.
      from the Internet side to the gateway's external address. It never
      sends anywhere else.
  silent ADDR PORT
      A TCP listener that never accepts: connections complete in the kernel
      and then hear nothing, like a gateway that hangs.
  wait-http URL SECONDS
      Exits 0 as soon as URL answers 200, 1 when SECONDS have passed.
"""
import os
import select
import socket
import struct
import sys
import time
import urllib.request

MAGIC = 0x2112A442
BINDING_REQUEST = 0x0001
BINDING_RESPONSE = 0x0101
ATTR_MAPPED_ADDRESS = 0x0001
ATTR_CHANGE_REQUEST = 0x0003
ATTR_SOURCE_ADDRESS = 0x0004
ATTR_CHANGED_ADDRESS = 0x0005
ATTR_XOR_MAPPED_ADDRESS = 0x0020
ATTR_OTHER_ADDRESS = 0x802C


def _addr_attr(kind, ip, port):
    value = struct.pack("!BBH4s", 0, 1, port, socket.inet_aton(ip))
    return struct.pack("!HH", kind, len(value)) + value


def _xor_addr_attr(ip, port):
    raw = struct.unpack("!I", socket.inet_aton(ip))[0]
    value = struct.pack("!BBHI", 0, 1, port ^ (MAGIC >> 16), raw ^ MAGIC)
    return struct.pack("!HH", ATTR_XOR_MAPPED_ADDRESS, len(value)) + value


def _change_flags(body):
    flags = 0
    pos = 0
    while pos + 4 <= len(body):
        kind, length = struct.unpack_from("!HH", body, pos)
        if kind == ATTR_CHANGE_REQUEST and length >= 4:
            flags = struct.unpack_from("!I", body, pos + 4)[0]
        pos += 4 + ((length + 3) & ~3)
    return flags


def stun(addr1, addr2, port1, port2):
    port1, port2 = int(port1), int(port2)
    socks = {}
    for a in (addr1, addr2):
        for p in (port1, port2):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((a, p))
            socks[(a, p)] = s
    other = {addr1: addr2, addr2: addr1, port1: port2, port2: port1}
    print("stun: ready", flush=True)
    while True:
        ready, _, _ = select.select(list(socks.values()), [], [])
        for s in ready:
            data, (src_ip, src_port) = s.recvfrom(2048)
            if len(data) < 20:
                continue
            mtype, mlen = struct.unpack_from("!HH", data, 0)
            if mtype != BINDING_REQUEST:
                continue
            tid = data[4:20]
            flags = _change_flags(data[20:20 + mlen])
            here_ip, here_port = s.getsockname()
            out_ip = other[here_ip] if flags & 0x04 else here_ip
            out_port = other[here_port] if flags & 0x02 else here_port
            attrs = _addr_attr(ATTR_MAPPED_ADDRESS, src_ip, src_port)
            if struct.unpack_from("!I", tid, 0)[0] == MAGIC:
                attrs += _xor_addr_attr(src_ip, src_port)
            attrs += _addr_attr(ATTR_SOURCE_ADDRESS, out_ip, out_port)
            attrs += _addr_attr(ATTR_CHANGED_ADDRESS, other[here_ip], other[here_port])
            attrs += _addr_attr(ATTR_OTHER_ADDRESS, other[here_ip], other[here_port])
            reply = struct.pack("!HH", BINDING_RESPONSE, len(attrs)) + tid + attrs
            socks[(out_ip, out_port)].sendto(reply, (src_ip, src_port))


def wan_sender(bind_addr, port, from_addr, allowed_dest):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((bind_addr, int(port)))
    print("wan-sender: ready", flush=True)
    while True:
        data, _ = s.recvfrom(2048)
        parts = data.decode("ascii", "replace").split()
        if len(parts) != 3 or parts[0] != "SEND" or not parts[1].isdigit():
            continue
        dest_port = int(parts[1])
        if not 0 < dest_port < 65536:
            continue
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            out.bind((from_addr, 0))
            out.sendto(parts[2].encode("ascii", "replace"), (allowed_dest, dest_port))
        finally:
            out.close()


def silent(addr, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, int(port)))
    s.listen(64)
    print("silent: ready", flush=True)
    while True:
        time.sleep(3600)


def wait_http(url, seconds):
    deadline = time.monotonic() + float(seconds)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    while time.monotonic() < deadline:
        try:
            with opener.open(url, timeout=1) as r:
                if r.status == 200:
                    return 0
        except OSError:
            pass
        time.sleep(0.1)
    return 1


def main(argv):
    commands = {"stun": (stun, 4), "wan-sender": (wan_sender, 4), "silent": (silent, 2),
                "wait-http": (wait_http, 2)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        sys.stderr.write(__doc__)
        return 2
    fn = commands[argv[1]][0]
    return fn(*argv[2:]) or 0


if __name__ == "__main__":
    os.environ.setdefault("PYTHONUNBUFFERED", "1")
    sys.exit(main(sys.argv))
