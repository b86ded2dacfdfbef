#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets under tests/fuzz/corpus/<target>/.

The seeds are our own bytes: files and answers as the program and the testers write them, plus a
few odd ones. Targets that read their input through libFuzzer's FuzzedDataProvider get it laid
out the way that class takes it apart (strings and byte runs from the front, numbers from the
back, the first number taken being the last byte). Run it again after changing an input layout:

    /usr/bin/python3 tests/fuzz/make_seeds.py
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


class Provider:
    """Builds an input for FuzzedDataProvider, in the order the target consumes it."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order they are taken, i.e. from the end backwards

    def string(self, text):
        data = text.encode() if isinstance(text, str) else bytes(text)
        self.front += data.replace(b"\\", b"\\\\") + b"\\x"
        return self

    def raw(self, data):
        self.front += data.encode() if isinstance(data, str) else bytes(data)
        return self

    def integral(self, value, low, high):
        span = high - low
        count = 0
        while count < 8 and (span >> (8 * count)) > 0:
            count += 1
        number = value - low
        self.back += [(number >> (8 * (count - 1 - i))) & 0xFF for i in range(count)]
        return self

    def boolean(self, value):
        self.back.append(1 if value else 0)
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


# ---- the configuration file and the registry store ----

CONFIG = (
    "[NETCARD]\r\nNetCardSelect=0\r\nNetCardName=eth0 (virtio_net)\r\nNetCardID=eth0\r\n"
    "NetCardIP=192.168.1.10\r\nNetCardMask=255.255.255.0\r\nNetCardGate=192.168.1.1\r\n"
    "NetCardMac=02:00:00:00:00:10\r\n[CONNECTDEVICE]\r\nDeviceIP=192.168.1.101\r\n"
    "DeviceMAC=02:00:00:00:01:01\r\nDeviceIPDefault=192.168.1.133,192.168.1.153\r\n"
    "[CONTROLCENTERSTATE]\r\nWriteLogFile=0\r\n[Software\\Zentrimax]\r\nDeviceIP=192.168.1.101\r\n"
)
HAND_EDITED = (
    "; edited by hand\n  [netcard]  \nnetcardmac = \"02:00:00:00:00:10\"\n[NETCARD\n"
    "NetCardSelect=\n[connectdevice]\nDeviceIPDefault=10.0.0.5,,192.168.1.153;\n"
    "[CONNECTDEVICE]\nDeviceMAC=11:11:11:11:11:85\nDeviceIP='192.168.1.133'\n"
)


def config_seed(value, key, registry, ip, content):
    p = Provider().string(value).integral(key, 0, 14).boolean(registry)
    for octet in ip:
        p.integral(octet, 0, 255)
    return p.raw(content).bytes()


write("config_file", "program_file", config_seed("192.168.1.102", 7, True, (192, 168, 1, 102), CONFIG))
write("config_file", "hand_edited", config_seed(" \"quoted\" ", 9, True, (0, 0, 0, 0), HAND_EDITED))
write("config_file", "empty_file", config_seed("02:00:00:00:00:10", 6, False, (10, 0, 0, 1), ""))
write("config_file", "long_value", config_seed("x" * 2100, 1, False, (1, 2, 3, 4), CONFIG))
write("config_file", "tester_name", config_seed("Bench 1\r\n[NETCARD]\r\nNetCardMac=x", 11, False,
                                               (1, 2, 3, 4), CONFIG))

# ---- cfg/QVA.CFG ----


def qva_seed(sub, mode, placement, rest):
    low, high = -0x7FFFFFFF, 0x7FFFFFFF
    return (
        Provider().integral(sub, low, high).integral(mode, low, high)
        .integral(placement, 0, 2).raw(rest).bytes()
    )


write("qva_config", "test_program_form", qva_seed(0, 1, 1, ""))
write("qva_config", "among_lines", qva_seed(1, 2, 2, "[Main]\r\nName=QVA\r\nPort=6802\r\n"))
write("qva_config", "keys_in_rest", qva_seed(-3, 300, 0, "Com_Mode: 4 ;\nCom_Sub:\t-2;\nCom_Sub:9"))

# ---- Hex/dhcp.hex ----

write("hex_program", "two_blocks", "DHCP 0100\r\n0A 1B 2C 3D $\r\n40 41 42 $\r\n55 66\r\nEND\r\n")
write("hex_program", "odd_tokens", "H 1\n0 G1 x7 $ $ ab cd ef\n12345 Z\nEOF")
write("hex_program", "header_only", "DHCP 0100\nEND\n")

# ---- the information record ----


def record(name=b"Tester A", sn=b"SN2024-0001", model=b"ZX-4600"):
    r = bytearray(256)
    r[0:12] = bytes([192, 168, 1, 101, 255, 255, 255, 0, 192, 168, 1, 1])
    r[12:18] = bytes([0x00, 0x0C, 0x12, 0x34, 0x56, 0x78])
    r[18:27] = bytes([3, 7, 0x38, 68, 2, 51, 0, 0, 0])
    r[56] = 0x50
    r[57:67] = model.ljust(10, b" ")
    r[67:107] = sn.ljust(40, b" ")
    r[107:112] = bytes([20, 24, 5, 17, 5])
    r[115:120] = bytes([20, 25, 1, 2, 4])
    r[136] = 0x18
    r[137:145] = b"FULL    "
    r[161:193] = name.ljust(32, b" ")
    return bytes(r)


def info_seed(width, drop, text, answer):
    return Provider().integral(width, 1, 48).boolean(drop).string(text).raw(answer).bytes()


write("info_record", "full_record", info_seed(32, True, "Bench 2", record()))
write("info_record", "utf8_name", info_seed(10, False, "测试仪 一号", record(name="测试仪一号".encode())))
write("info_record", "short_answer", info_seed(8, False, "abc", record()[:100]))

# ---- the link area ----


def steps(*items):
    out = bytearray()
    for flags, writes in items:
        out += bytes([flags, len(writes)])
        for offset, value in writes:
            out += bytes([offset, value])
    return bytes(out)


write("link_area", "show_list", steps((1, [(21, 5)]), (1, []), (1, [(21, 7)])))
write("link_area", "start_stop", steps((0, [(126, 8)]), (1, []), (1, [(127, 9), (126, 8)]), (1, [])))
write("link_area", "com_sub", steps((2, [(21, 3)]), (3, [(126, 8)]), (1, [(21, 6)])))

# ---- the local socket ----


def socket_seed(request, testers=()):
    p = Provider().string(request).integral(0, -1, 8).string("eth0 (virtio_net)").string("eth0")
    p.string("192.168.1.101").integral(0, -1, 255).integral(len(testers), 0, 4)
    for name, ip, model, sn, mac in testers:
        p.string(name).string(ip).string(model).string(sn).string(mac)
        p.integral(1, -1, 2).boolean(True)
    return p.boolean(True).string("192.168.1.133").bytes()


TESTER = ("测试仪\x1b[2J", "192.168.1.101", "ZX-4600", "SN1", "00:0c:12:34:56:78")
write("local_socket", "message_206", socket_seed("MSG 206\n"))
write("local_socket", "status", socket_seed("STATUS\n", [TESTER]))
write("local_socket", "status_json", socket_seed("STATUS JSON\r\n", [TESTER, (b"\xff\xfe", "", "", "", "")]))
write("local_socket", "too_long", socket_seed("MSG " + "9" * 80 + "\n"))

# ---- the command channel's answers ----
# action: 0 send, 1 send and close, 2 send and reset, 3 close without sending


def channel_seed(exchange, count, word, answers):
    p = Provider().integral(exchange, 0, 4)
    if exchange == 4:
        return p.raw(answers).bytes()
    p.integral(count, 1, 1200).integral(word, 0, 0xFFFF)
    for action, data in answers:
        p.integral(action, 0, 3).integral(len(data), 0, 600).raw(data)
    return p.bytes()


write("channel_answers", "status_word", channel_seed(1, 2, 128, [(0, b"\x00\x01")]))
write("channel_answers", "long_read", channel_seed(0, 900, 8192, [(0, bytes(range(256)) * 2), (0, b"\x11" * 300), (1, b"\x22" * 100)]))
write("channel_answers", "record", channel_seed(2, 1, 0, [(0, record())]))
write("channel_answers", "silent_then_runs", channel_seed(3, 1, 0, [(0, b"\x00\x00"), (0, b"\x00\x00"), (0, struct.pack(">H", 143))]))
write("channel_answers", "reset_mid_read", channel_seed(0, 410, 128, [(0, b"\x01" * 400), (2, b"\x02" * 5)]))
write("channel_answers", "write_frame", channel_seed(4, 0, 0, b"a\x01\x90\x00\x80" + b"\xAB" * 400 + b"\xCC\xCC"))

# ---- frames on the card: foreign traffic to the same group ----


def udp_frame(src_mac, src_ip, dst_ip, sport, dport, payload, vlan=None):
    dst_mac = bytes([0x01, 0x00, 0x5E, dst_ip[1] & 0x7F, dst_ip[2], dst_ip[3]])
    udp = struct.pack(">HHHH", sport, dport, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0x1234, 0, 1, 17, 0,
                     bytes(src_ip), bytes(dst_ip))
    tag = struct.pack(">HH", 0x8100, vlan) if vlan is not None else b""
    return dst_mac + bytes(src_mac) + tag + b"\x08\x00" + ip + udp


def llmnr_query(name):
    header = struct.pack(">HHHHHH", 0x4C31, 0, 1, 0, 0, 0)
    labels = b"".join(bytes([len(p)]) + p for p in name.split(b".")) + b"\x00"
    return header + labels + struct.pack(">HH", 1, 1)


GROUP = (224, 0, 0, 252)
HOST = (2, 0, 0, 0, 0, 0x33)
# Windows hosts ask for upper-case names; the id and flags of a query hold zero bytes.
write("handle_frame", "llmnr_query.bin",
      b"\x00" + udp_frame(HOST, (192, 168, 1, 50), GROUP, 52000, 5355, llmnr_query(b"TOLVARSEARCH")))
# A query id without zero bytes and the response flag set: text up to the first zero.
write("handle_frame", "llmnr_response_marker.bin",
      b"\x00" + udp_frame(HOST, (192, 168, 1, 50), GROUP, 5355, 52000,
                          b"\x54\x4f\x80\x41" + b"SEARCHTOLVAR\x00"))
REPLY = bytearray(320)
REPLY[0:12] = b"SEARCHTOLVAR"
REPLY[12:16] = bytes([192, 168, 1, 101])
REPLY[76:82] = bytes([0x00, 0x0C, 0x12, 0x34, 0x56, 0x78])
REPLY[225:257] = b"VLAN tester".ljust(32, b" ")
write("handle_frame", "vlan_tagged_reply.bin",
      b"\x00" + udp_frame((0x00, 0x0C, 0x12, 0x34, 0x56, 0x78), (192, 168, 1, 101), GROUP, 5100,
                          5100, bytes(REPLY), vlan=5))
