#!/usr/bin/env python3
"""Reads stack.xml of an OpenRaster file with Python's own XML reader and prints its tree,
one element a line, indented by depth: the tag, the attributes sorted, the text (repr).

    ora_xml.py FILE.ora     # exit 1 with the reader's message when stack.xml is not well-formed
"""
import sys
import xml.etree.ElementTree as ET
import zipfile


def dump(e, depth, out):
    attrs = " ".join("%s=%r" % (k, v) for k, v in sorted(e.attrib.items()))
    text = (e.text or "").strip()
    out.append("  " * depth + e.tag + (" " + attrs if attrs else "") + (" text=%r" % text if text else ""))
    for c in e:
        dump(c, depth + 1, out)


try:
    root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read("stack.xml"))
except ET.ParseError as err:
    print("not well-formed: %s" % err)
    sys.exit(1)
out = []
dump(root, 0, out)
print("\n".join(out))
