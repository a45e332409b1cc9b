#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Reads ktfinfo's JSON report with Python's own JSON parser and writes, for
# each file in it, the full report and the summary as ktfinfo prints them
# after its banner, so that a test can set them beside what `ktfinfo -f`
# and `ktfinfo -s` print. On the way it checks what the page promises of
# the document: text that is not UTF-8 comes as code page 437 with its
# bytes in a "Hex" twin, and the members agree with one another.
#   jsonreport.py JSONFILE
# Standard output: per file, the full report, a NUL, the summary, a NUL.
import json
import sys


def fail(message):
    print(message)
    sys.exit(1)


def text(container, key):
    """The bytes of a text member."""
    value = container[key]
    if not isinstance(value, str):
        fail(f"{key} is no string: {value!r}")
    hexed = container.get(key + "Hex")
    if hexed is None:
        return value.encode("utf-8")
    raw = bytes.fromhex(hexed)
    try:
        raw.decode("utf-8")
        fail(f"{key}Hex holds UTF-8: {hexed}")
    except UnicodeDecodeError:
        pass
    if value != raw.decode("cp437"):
        fail(f"{key} is not its bytes in code page 437: {value!r} for {hexed}")
    return raw


def label(name):
    return b"  " + name.encode().ljust(13) + b": "


def number(value):
    return str(value).encode()


def full_report(entry):
    out = b"Filename     : " + text(entry, "name") + b"\nKTF Revision : " + number(entry["revision"]) + b"\n"
    objects = entry["objects"]
    for n, o in enumerate(objects):
        out += b"\n- Object " + number(n) + b"\n"
        for key, name in (("offset", "Offset"), ("objectId", "ObjectID"), ("id", "ID")):
            out += label(name) + number(o[key]) + b"\n"
        out += label("Type") + o["type"].encode() + b"\n" + label("Size") + number(o["size"]) + b"\n"
        if "fields" in o:
            fields = o["fields"]
            for key, value in fields.items():
                if key.endswith("Hex") and key[:-3] in fields:
                    continue
                out += label(key)
                if value is None:
                    out += b"[Unknown]"
                elif isinstance(value, str):
                    out += text(fields, key)
                elif isinstance(value, list):
                    out += b" ".join(number(v) for v in value)
                else:
                    out += number(value)
                out += b"\n"
            if "tileBytes" in o:
                out += label("Tile bytes") + (b"[Unknown]" if o["tileBytes"] is None else number(o["tileBytes"])) + b"\n"
            elif o["extraBytes"] > 0:
                out += label("Extra bytes") + number(o["extraBytes"]) + b"\n"
        if o["held"] < o["size"]:
            out += label("Cut short") + number(o["held"]) + b" bytes in the file\n"
    cut = bool(objects) and objects[-1]["held"] < objects[-1]["size"]
    end = entry["end"]
    if (end == "tail") != (entry["tail"] is not None) or (end == "cutShort") != cut:
        fail(f"the end {end} does not fit the tail {entry['tail']} or the last object")
    if end not in ("endOfFile", "tail", "cutShort"):
        fail(f"an unknown end: {end}")
    if entry["tail"] is not None:
        out += b"\n- Tail\n" + label("Offset") + number(entry["tail"]["offset"]) + b"\n"
        out += label("Length") + number(entry["tail"]["length"]) + b"\n"
    t = entry["totals"]
    out += b"\n- Totals\n" + label("Objects") + number(t["objects"]) + b"\n"
    out += label("Deleted") + number(t["deleted"]) + b" (" + number(t["deletedBytes"]) + b" bytes)\n"
    out += label("Compacted") + number(t["compacted"]) + b" bytes\n"
    return out


def summary(entry):
    out = b"Filename     : " + text(entry, "name") + b"\nKTF Revision : " + number(entry["revision"]) + b"\n"
    producer = entry["producer"]
    if (producer is None) == any(o["id"] == 1 for o in entry["objects"]):
        fail("the producer is null where the file has a producer object, or the other way round")
    out += b"\n- Producer\n"
    for key, name in (("name", b"Name   "), ("version", b"Version"), ("info", b"Info   ")):
        shown = b"[None]" if producer is None or producer[key] is None else text(producer, key)
        out += b"  " + name + b" : " + shown + b"\n"
    tiles = entry["tiles"]
    if tiles is None:
        return out + b"\nNo Tiles found.\n"
    unknown = b"[Unknown]"
    shown = {k: unknown if tiles[k] is None else number(tiles[k]) for k in ("width", "height", "count")}
    out += b"\n- Tiles\n  Tile size    : " + shown["width"] + b" x " + shown["height"] + b"\n"
    out += b"  Count        : " + shown["count"] + b"\n"
    # The label line stands where the first tile export object has a payload.
    exported = [o for o in entry["objects"] if o["id"] == 4]
    if exported and exported[0]["size"] > 0:
        label_text = unknown if entry["exportLabel"] is None else text(entry, "exportLabel")
        out += b"  Export label : " + label_text + b"\n"
    return out


with open(sys.argv[1], "rb") as f:
    document = json.loads(f.read().decode("utf-8"))
if not isinstance(document, list):
    fail("the document is no array")
written = b""
for entry in document:
    if "error" in entry:
        message = text(entry, "error")
        written += message + b"\0" + message + b"\0"
    else:
        written += full_report(entry) + b"\0" + summary(entry) + b"\0"
sys.stdout.buffer.write(written)
