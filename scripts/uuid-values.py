#!/usr/bin/env python3
"""Prints the name-based uuids of the server's fixed names, as the tests expect them.

The namespace and the names are read from src/engine/shared/uuid_names.h, so the
printed values follow that header; the tests keep their own pasted copy."""
import hashlib
import re
import sys
from pathlib import Path

HEADER = Path(__file__).resolve().parent.parent / "src/engine/shared/uuid_names.h"


def name_uuid(namespace: bytes, name: str) -> str:
    digest = bytearray(hashlib.md5(namespace + name.encode()).digest())
    digest[6] = (digest[6] & 0x0F) | 0x30
    digest[8] = (digest[8] & 0x3F) | 0x80
    h = digest.hex()
    return f"{h[0:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:32]}"


def main() -> int:
    text = HEADER.read_text()
    block = re.search(r"UUID_NAMESPACE\[[^]]*\] = \{([^}]*)\}", text).group(1)
    namespace = bytes(int(b, 16) for b in re.findall(r"0x([0-9a-fA-F]{2})", block))
    assert len(namespace) == 16
    names = re.findall(r'"([^"]+@quillmoor\.example)"', text)
    names.append("not-registered@quillmoor.example")
    for name in names:
        print(f'{{"{name}", "{name_uuid(namespace, name)}"}},')
    return 0


if __name__ == "__main__":
    sys.exit(main())
