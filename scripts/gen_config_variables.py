#!/usr/bin/env python3
"""Writes the X-macro table of configuration variables.

The input is a Markdown table, one row per variable:
  | # | name | type | default | min | max | flags | meaning |
where the type is "int" or "text SIZE", a text default and the meaning are
double-quoted, and min and max are empty for texts. The row order is the order
of the record, of the console registration and of the saved file.

Usage:
  gen_config_variables.py              write the header from the input table
  gen_config_variables.py --check      fail when the committed header is stale
  gen_config_variables.py --import DOC rebuild the input table from the variable
                                       table inside the Markdown document DOC,
                                       keeping the input's help texts for rows
                                       that have no meaning there and the input's
                                       default where DOC leaves it unquoted;
                                       secrets are marked unobserved
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INPUT = os.path.join(ROOT, "scripts", "config_variables.md")
OUTPUT = os.path.join(ROOT, "src", "engine", "shared", "config_variables.h")

PREAMBLE = ("# Configuration variables\n\n"
            "Run scripts/gen_config_variables.py after changing this table.\n\n")
TABLE_HEAD = ("| # | name | type | default | min | max | flags | meaning |\n"
              "|---|---|---|---|---|---|---|---|\n")

# Bit 16 has no name: one variable carries it and nothing reads it.
FLAG_NAMES = [
    (1, "CMDFLAG_SAVE"),
    (2, "CMDFLAG_CLIENT"),
    (4, "CMDFLAG_SERVER"),
    (8, "CMDFLAG_STORE"),
    (16, "16"),
    (32, "CMDFLAG_ECON"),
    (64, "CMDFLAG_TEST"),
    (128, "CMDFLAG_CHAT"),
    (256, "CMDFLAG_GAME"),
    (512, "CMDFLAG_UNOBSERVED"),
]
ALL_FLAGS = sum(bit for bit, _ in FLAG_NAMES)
CMDFLAG_UNOBSERVED = 512

# Secrets must never reach a command observer, which may write them to disk.
SECRETS = ("password", "sv_rcon_password", "sv_rcon_mod_password", "ec_password")

ROW_RE = re.compile(r"^\|\s*(\d+)\s*\|")
NAME_RE = re.compile(r"^[a-z][a-z0-9_]*$")
QUOTED_RE = re.compile(r'^"([^"\\]*)"$')

INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1


class TableError(Exception):
    pass


def split_row(line):
    cells = [cell.strip() for cell in line.strip().split("|")]
    if len(cells) != 10 or cells[0] or cells[-1]:
        raise TableError("row does not have eight columns: " + line.strip())
    return cells[1:-1]


def read_rows(path):
    """The numbered rows of the first table of the file with the variable columns."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    head = TABLE_HEAD.splitlines()[0]
    if head not in lines:
        raise TableError("no variable table in " + path)
    rows = []
    for line in lines[lines.index(head) + 1:]:
        if not line.startswith("|"):
            break
        if ROW_RE.match(line):
            rows.append(split_row(line))
    return rows


def unquote(text, what):
    match = QUOTED_RE.match(text)
    if not match:
        raise TableError("%s is not a double-quoted text: %s" % (what, text))
    return match.group(1)


def parse_int(text, what):
    if not re.match(r"^-?\d+$", text):
        raise TableError("%s is not an integer: %s" % (what, text))
    value = int(text)
    if not INT32_MIN <= value <= INT32_MAX:
        raise TableError("%s is out of the 32-bit range: %s" % (what, text))
    return value


def camel_name(script_name):
    return "".join(part[:1].upper() + part[1:] for part in script_name.split("_"))


def parse_variable(cells):
    number, name, kind, default, minimum, maximum, flags, meaning = cells
    name = name.strip("`")
    if not NAME_RE.match(name):
        raise TableError("bad name: " + name)
    var = {
        "number": int(number),
        "name": name,
        "flags": parse_int(flags, name + " flags"),
        "help": unquote(meaning, name + " help"),
    }
    if var["flags"] & ~ALL_FLAGS:
        raise TableError("%s has unknown flags %d" % (name, var["flags"]))
    if not var["help"]:
        raise TableError(name + " has an empty help")
    if kind == "int":
        var["type"] = "int"
        var["default"] = parse_int(default, name + " default")
        var["min"] = parse_int(minimum, name + " min")
        var["max"] = parse_int(maximum, name + " max")
        return var
    match = re.match(r"^text (\d+)$", kind)
    if not match or minimum or maximum:
        raise TableError("bad type or range for " + name)
    var["type"] = "text"
    var["size"] = int(match.group(1))
    var["default"] = unquote(default, name + " default")
    if len(var["default"].encode("utf-8")) >= var["size"]:
        raise TableError(name + " default does not fit its buffer")
    return var


def parse_table(rows):
    variables = [parse_variable(cells) for cells in rows]
    if not variables:
        raise TableError("no variables found")
    names = set()
    fields = set()
    for var in variables:
        if var["name"] in SECRETS and not var["flags"] & CMDFLAG_UNOBSERVED:
            raise TableError(var["name"] + " holds a secret but is observed")
    for index, var in enumerate(variables):
        if var["number"] != index + 1:
            raise TableError("row %d is numbered %d" % (index + 1, var["number"]))
        field = camel_name(var["name"])
        if var["name"] in names or field in fields:
            raise TableError("duplicate name " + var["name"])
        names.add(var["name"])
        fields.add(field)
    return variables


def c_string(text):
    if not text.isascii():
        raise TableError("text is not ASCII: " + text)
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def flag_expression(flags):
    parts = [name for bit, name in FLAG_NAMES if flags & bit]
    return " | ".join(parts) if parts else "0"


def header_text(variables):
    lines = [
        "// Generated by scripts/gen_config_variables.py from scripts/config_variables.md.",
        "// Do not edit: change the table and run the script.",
        "//",
        "// Every configuration variable, in record, registration and save order. The",
        "// includer defines both macros (and includes \"engine/shared/cmdflags.h\") first.",
        "// The flag 16 has no name and no effect.",
        "//",
        "// MACRO_CONFIG_INT(Name, ScriptName, Default, Min, Max, Flags, Help)",
        "// MACRO_CONFIG_STR(Name, ScriptName, Size, Default, Flags, Help)",
        "",
    ]
    for var in variables:
        field = camel_name(var["name"])
        flags = flag_expression(var["flags"])
        help_text = c_string(var["help"])
        if var["type"] == "int":
            lines.append("MACRO_CONFIG_INT(%s, %s, %d, %d, %d, %s, %s)" % (
                field, var["name"], var["default"], var["min"], var["max"], flags, help_text))
        else:
            lines.append("MACRO_CONFIG_STR(%s, %s, %d, %s, %s, %s)" % (
                field, var["name"], var["size"], c_string(var["default"]), flags, help_text))
    return "\n".join(lines) + "\n"


def format_row(cells):
    return "| " + " | ".join(cells) + " |\n"


def import_table(document):
    """The document's table, completed from the current input where it is silent."""
    current = {cells[1]: cells for cells in read_rows(INPUT)} if os.path.exists(INPUT) else {}
    out = [PREAMBLE, TABLE_HEAD]
    for cells in read_rows(document):
        cells = list(cells)
        known = current.get(cells[1])
        if cells[1].strip("`") in SECRETS:
            cells[6] = str(parse_int(cells[6], cells[1] + " flags") | CMDFLAG_UNOBSERVED)
        if not cells[7]:
            if not known:
                raise TableError("no help for " + cells[1] + " in the input")
            cells[7] = known[7]
        if cells[2].startswith("text") and not QUOTED_RE.match(cells[3]):
            if not known:
                raise TableError("no default for " + cells[1] + " in the input")
            cells[3] = known[3]
        out.append(format_row(cells))
    return "".join(out)


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "--import":
            text = import_table(argv[2])
            parse_table([split_row(line) for line in text.splitlines() if ROW_RE.match(line)])
            with open(INPUT, "w", encoding="utf-8") as f:
                f.write(text)
            return 0
        text = header_text(parse_table(read_rows(INPUT)))
        if len(argv) == 2 and argv[1] == "--check":
            with open(OUTPUT, encoding="utf-8") as f:
                if f.read() != text:
                    raise TableError(OUTPUT + " is out of date")
            return 0
    except (TableError, OSError) as error:
        print("gen_config_variables: %s" % error, file=sys.stderr)
        return 1
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
