#!/usr/bin/env python3
"""Checks a keyed archive of row records with Python's own property-list reader.

Usage: check_archive_layout.py ARCHIVE EXPECTED_JSON

EXPECTED_JSON lists the rows: [{"text": ..., "bold": units, "icon": ...}, ...]. The archive
must be a binary property list in the platform keyed archiver's object layout.
"""
import json
import plistlib
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
expected = json.loads(sys.argv[2])

assert raw.startswith(b"bplist00"), "not a binary property list"
archive = plistlib.loads(raw)
assert archive["$archiver"] == "NSKeyedArchiver"
assert archive["$version"] == 100000
objects = archive["$objects"]
assert objects[0] == "$null"
assert set(archive) == {"$archiver", "$version", "$top", "$objects"}
assert set(archive["$top"]) == {"root"}


def at(uid):
    assert isinstance(uid, plistlib.UID), f"not a UID: {uid!r}"
    return objects[uid.data]


def classes(obj):
    descriptor = at(obj["$class"])
    assert set(descriptor) == {"$classname", "$classes"}
    assert descriptor["$classes"][0] == descriptor["$classname"]
    return descriptor["$classes"]


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def varints(data):
    values, value, shift = [], 0, 0
    for byte in data:
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            values.append(value)
            value, shift = 0, 0
    assert shift == 0, "a run length is cut short"
    return values


def font_of(attributes):
    assert classes(attributes) == ["NSDictionary", "NSObject"]
    keys = [at(k) for k in attributes["NS.keys"]]
    if not keys:
        return None
    assert keys == ["NSFont"]
    font = at(attributes["NS.objects"][0])
    assert classes(font) == ["NSFont", "NSObject"]
    assert at(font["NSName"]) == ".AppleSystemUIFontBold"
    assert isinstance(font["NSSize"], float) and font["NSSize"] == 18.0
    assert font["NSfFlags"] == 16
    return font


root = at(archive["$top"]["root"])
assert classes(root) == ["NSMutableArray", "NSArray", "NSObject"]
rows = [at(uid) for uid in root["NS.objects"]]
assert len(rows) == len(expected), f"{len(rows)} rows, expected {len(expected)}"

for row, want in zip(rows, expected):
    assert classes(row) == ["NSMutableDictionary", "NSDictionary", "NSObject"]
    keys = [at(k) for k in row["NS.keys"]]
    assert keys == ["msg", "iconRAW"], keys
    msg, icon = (at(v) for v in row["NS.objects"])
    assert icon == want["icon"], (icon, want["icon"])

    assert classes(msg) == ["NSMutableAttributedString", "NSAttributedString", "NSObject"]
    string = at(msg["NSString"])
    assert classes(string) == ["NSMutableString", "NSString", "NSObject"]
    assert string["NS.string"] == want["text"]
    length = utf16_length(want["text"])

    attributes = at(msg["NSAttributes"])
    if want["bold"] == 0:
        assert "NSAttributeInfo" not in msg
        assert font_of(attributes) is None
    else:
        assert classes(attributes) == ["NSMutableArray", "NSArray", "NSObject"]
        runs = [at(uid) for uid in attributes["NS.objects"]]
        assert len(runs) == 2
        assert font_of(runs[0]) is not None and font_of(runs[1]) is None
        info = at(msg["NSAttributeInfo"])
        assert classes(info) == ["NSMutableData", "NSData", "NSObject"]
        assert varints(info["NS.data"]) == [want["bold"], 0, length - want["bold"], 1]

print("layout ok:", len(rows), "rows")
