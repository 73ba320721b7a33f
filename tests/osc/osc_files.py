#!/usr/bin/env python3
"""Reads and writes oscilloscope files from docs/oscilloscope-files.md alone.

  osc_files.py read FILE          prints the file's content as JSON
  osc_files.py write FILE.osc     writes the fixed content below, binary
  osc_files.py write FILE.oscx    the same content as XML

Only the standard library: struct and xml.etree.
"""
import json
import struct
import sys
import xml.etree.ElementTree as ET

MAGIC = bytes([0x55, 0x4C, 0x56, 0x4B, 0x4F, 0x53, 0x43, 0x1A])
SWITCHES = ["grid", "trackList", "timeBar", "samples", "measureBars", "split"]

# What the write command puts into both encodings.
CONTENT = {
    "sheet": {"msPerDiv": 250.0, "buffer": 600, "timeBase": 1, "lineType": 1,
              "grid": 1, "trackList": 1, "timeBar": 0, "samples": 1,
              "measureBars": 0, "split": 1, "start": 1765980000123},
    "tracks": [
        {"name": "From Python", "unit": "Hz", "note": "written by struct",
         "scale": 2.5, "offset": -1.25, "visible": 1,
         "samples": [[0.0, 1.5], [100.0, -2.25], [200.5, 3.0]]},
        {"name": "Zweite Spur \u00e4", "unit": "%", "note": "",
         "scale": 10.0, "offset": 0.0, "visible": 0,
         "samples": [[50.0, 42.0]]},
    ],
}


def read_osc(data):
    pos = 0

    def take(fmt):
        nonlocal pos
        size = struct.calcsize(fmt)
        if pos + size > len(data):
            raise ValueError("cut off")
        values = struct.unpack_from(fmt, data, pos)
        pos += size
        return values

    def text():
        (n,) = take("<I")
        (raw,) = take("<%ds" % n)
        return raw.decode("utf-8")

    if data[:8] != MAGIC:
        raise ValueError("no magic")
    pos = 8
    (version,) = take("<I")
    ms_per_div, buffer, time_base, line_type, switches, start, count = take("<dIBBHqI")
    sheet = {"version": version, "msPerDiv": ms_per_div, "buffer": buffer,
             "timeBase": time_base, "lineType": line_type, "start": start}
    for bit, name in enumerate(SWITCHES):
        sheet[name] = 1 if switches & (1 << bit) else 0
    tracks = []
    for _ in range(count):
        name, unit, note = text(), text(), text()
        scale, offset, visible, n = take("<ddBI")
        samples = [list(take("<dd")) for _ in range(n)]
        tracks.append({"name": name, "unit": unit, "note": note, "scale": scale,
                       "offset": offset, "visible": 1 if visible else 0, "samples": samples})
    if pos != len(data):
        raise ValueError("bytes after the last track")
    return {"encoding": "osc", "sheet": sheet, "tracks": tracks}


def read_oscx(data):
    root = ET.fromstring(data)
    if root.tag != "oscilloscope":
        raise ValueError("root is " + root.tag)
    s = root.find("sheet")
    sheet = {"version": int(root.get("version")), "msPerDiv": float(s.get("msPerDiv")),
             "buffer": int(s.get("buffer")), "timeBase": int(s.get("timeBase")),
             "lineType": int(s.get("lineType")), "start": int(s.get("start"))}
    for name in SWITCHES:
        sheet[name] = int(s.get(name))
    tracks = []
    for t in root.findall("track"):
        tracks.append({"name": t.get("name"), "unit": t.get("unit"), "note": t.get("note"),
                       "scale": float(t.get("scale")), "offset": float(t.get("offset")),
                       "visible": int(t.get("visible")),
                       "samples": [[float(p.get("t")), float(p.get("v"))] for p in t.findall("s")]})
    return {"encoding": "oscx", "sheet": sheet, "tracks": tracks}


def write_osc(path, c):
    s = c["sheet"]
    switches = sum(1 << bit for bit, name in enumerate(SWITCHES) if s[name])
    out = bytearray(MAGIC)
    out += struct.pack("<IdIBBHqI", 1, s["msPerDiv"], s["buffer"], s["timeBase"], s["lineType"],
                       switches, s["start"], len(c["tracks"]))
    for t in c["tracks"]:
        for key in ("name", "unit", "note"):
            raw = t[key].encode("utf-8")
            out += struct.pack("<I", len(raw)) + raw
        out += struct.pack("<ddBI", t["scale"], t["offset"], t["visible"], len(t["samples"]))
        for ms, value in t["samples"]:
            out += struct.pack("<dd", ms, value)
    with open(path, "wb") as f:
        f.write(out)


def write_oscx(path, c):
    root = ET.Element("oscilloscope", version="1")
    s = c["sheet"]
    ET.SubElement(root, "sheet", {k: repr(v) if isinstance(v, float) else str(v) for k, v in s.items()})
    for t in c["tracks"]:
        e = ET.SubElement(root, "track", name=t["name"], unit=t["unit"], note=t["note"],
                          scale=repr(t["scale"]), offset=repr(t["offset"]), visible=str(t["visible"]))
        for ms, value in t["samples"]:
            ET.SubElement(e, "s", t=repr(ms), v=repr(value))
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("read", "write"):
        print(__doc__, file=sys.stderr)
        return 2
    path = sys.argv[2]
    if sys.argv[1] == "read":
        with open(path, "rb") as f:
            data = f.read()
        content = read_osc(data) if data[:8] == MAGIC else read_oscx(data)
        print(json.dumps(content, ensure_ascii=False))
    elif path.endswith(".oscx"):
        write_oscx(path, CONTENT)
    else:
        write_osc(path, CONTENT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
