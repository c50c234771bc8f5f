"""The names Windows opens as devices, read from the name rules in src/names/path_name.cpp.

The bench generators skip these, so that every name they make is one patchmaker accepts. They
are spelled once, in the C++ source (device_names and numbered_device_names, the latter each
followed by a digit from 0 to 9); this reads them from there rather than keep a copy.
"""

import os
import re

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "names",
                      "path_name.cpp")


def _array(text, name):
    match = re.search(r"\b" + name + r"\[\]\s*=\s*\{([^}]*)\}", text)
    if not match:
        raise SystemExit(f"{SOURCE}: no array {name}; the device names cannot be read")
    return re.findall(r'"([^"]*)"', match.group(1))


def device_names():
    """Every device name in lower case: con, prn, ..., com0 to com9, lpt0 to lpt9."""
    with open(SOURCE) as f:
        text = f.read()
    names = set(_array(text, "device_names"))
    names |= {f"{prefix}{digit}" for prefix in _array(text, "numbered_device_names")
              for digit in range(10)}
    return names
