#!/usr/bin/env python3
"""Writes the game protocol's records and their checks from one description.

The input, scripts/protocol.txt, lists every net object, net message and
extension record with its fields and their ranges (its head comment gives the
syntax). From it come the structs, their sizes, the type and id constants, the
names, the wire readers and writers and the validator's field checks in
src/game/generated/protocol.{h,cpp}.

Usage:
  gen_protocol.py          write both files
  gen_protocol.py --check  fail when a committed file is stale
"""

import os
import re
import sys

import genfiles

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INPUT = os.path.join(ROOT, "scripts", "protocol.txt")
OUT_DIR = os.path.join(ROOT, "src", "game", "generated")
HEADER = os.path.join(OUT_DIR, "protocol.h")
SOURCE = os.path.join(OUT_DIR, "protocol.cpp")

INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1
NUM_OBJECTS = 23
NUM_MESSAGES = 35  # with the invalid id 0
MSG_RECORD_SIZE = 1024

NAME_RE = re.compile(r"^(m_\w+)((?:\[\d+\])*)$")
RANGE_RE = re.compile(r"^(-?\d+)\.\.(-?\d+)$")

STRING_FLAGS = "CUnpacker::SANITIZE_CC | CUnpacker::SKIP_START_WHITESPACES"
SANITISED_FLAGS = "CUnpacker::SANITIZE"


class DescriptionError(Exception):
    pass


class Field:
    def __init__(self, name, dims, kind, check, flags):
        self.name = name
        self.dims = dims  # list of array dimensions, empty for one value
        self.kind = kind  # "int" or "string"
        self.check = check  # None, ("range", lo, hi) or ("mask", bits)
        self.flags = flags  # sanitising flags of a message string

    def count(self):
        n = 1
        for d in self.dims:
            n *= d
        return n

    def declaration(self):
        ctype = "const char *" if self.kind == "string" else "int "
        dims = "".join("[%d]" % d for d in self.dims)
        return ctype + self.name + dims

    def element(self, i):
        """The i-th integer of the field, as written in C and in log lines."""
        index = ""
        for d in reversed(self.dims):
            index = "[%d]" % (i % d) + index
            i //= d
        return self.name + index


class Record:
    def __init__(self, category, number, name, line):
        self.category = category  # "object" or "message"
        self.number = number  # type, id, or the uuid constant's name
        self.name = name
        self.line = line
        self.size = 0
        self.base = None
        self.fields = []
        self.recorded = True
        self.extension = False

    def all_fields(self):
        return (self.base.all_fields() if self.base else []) + self.fields

    def struct(self):
        return ("CNetObj_" if self.category == "object" else "CNetMsg_") + self.name

    def constant(self):
        if self.extension:
            return self.number
        prefix = "NETOBJTYPE_" if self.category == "object" else "NETMSGTYPE_"
        return prefix + self.name.upper()


def parse_int(text, line):
    try:
        return int(text, 0)
    except ValueError:
        raise DescriptionError("line %d: not a number: %s" % (line, text))


def parse_check(words, line):
    if not words:
        return None
    text = " ".join(words)
    if text == ">=0":
        return ("range", 0, INT32_MAX)
    match = RANGE_RE.match(text)
    if match:
        lo, hi = int(match.group(1)), int(match.group(2))
        if lo > hi:
            raise DescriptionError("line %d: empty range %s" % (line, text))
        return ("range", lo, hi)
    if len(words) == 2 and words[0] == "mask":
        return ("mask", parse_int(words[1], line))
    raise DescriptionError("line %d: unknown check %s" % (line, text))


def parse_field(record, words, line):
    kind = "int"
    if record.category == "message":
        if not words or words[0] not in ("int", "string"):
            raise DescriptionError("line %d: a message field starts with int or string" % line)
        kind = words.pop(0)
    if not words:
        raise DescriptionError("line %d: field without a name" % line)
    match = NAME_RE.match(words.pop(0))
    if not match:
        raise DescriptionError("line %d: bad field name" % line)
    dims = [int(d) for d in re.findall(r"\[(\d+)\]", match.group(2))]
    check, flags = None, STRING_FLAGS
    if kind == "string":
        if words == ["sanitised"]:
            flags = SANITISED_FLAGS
        elif words:
            raise DescriptionError("line %d: a string takes only 'sanitised'" % line)
    else:
        check = parse_check(words, line)
    return Field(match.group(1), dims, kind, check, flags)


def parse_head(words, line, records):
    category = words[0]
    if category == "object" and len(words) in (4, 6):
        record = Record("object", parse_int(words[1], line), words[2], line)
        record.size = parse_int(words[3], line)
        if len(words) == 6:
            if words[4] != ":" or words[5] not in records:
                raise DescriptionError("line %d: unknown base %s" % (line, words[5]))
            record.base = records[words[5]]
        return record
    if category == "message" and len(words) in (3, 4):
        record = Record("message", parse_int(words[1], line), words[2], line)
        if len(words) == 4:
            if words[3] != "unrecorded":
                raise DescriptionError("line %d: unknown mark %s" % (line, words[3]))
            record.recorded = False
        return record
    if category == "extension" and len(words) in (4, 5):
        kind = words[3]
        if kind not in ("object", "event", "message") or (kind == "message") != (len(words) == 4):
            raise DescriptionError("line %d: bad extension" % line)
        record = Record("message" if kind == "message" else "object", words[1], words[2], line)
        record.extension = True
        if len(words) == 5:
            record.size = parse_int(words[4], line)
        return record
    raise DescriptionError("line %d: unknown record line" % line)


def parse(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    records, by_name = [], {}
    for number, text in enumerate(lines, 1):
        content = text.split("#", 1)[0].rstrip()
        if not content:
            continue
        words = content.split()
        if text[0] in " \t":
            if not records:
                raise DescriptionError("line %d: field outside a record" % number)
            records[-1].fields.append(parse_field(records[-1], words, number))
            continue
        record = parse_head(words, number, by_name)
        if record.category == "object":
            by_name[record.name] = record
        records.append(record)
    validate(records)
    return records


def validate(records):
    objects = [r for r in records if r.category == "object" and not r.extension]
    messages = [r for r in records if r.category == "message" and not r.extension]
    if [r.number for r in objects] != list(range(NUM_OBJECTS)):
        raise DescriptionError("object types must run from 0 to %d" % (NUM_OBJECTS - 1))
    if [r.number for r in messages] != list(range(1, NUM_MESSAGES)):
        raise DescriptionError("message ids must run from 1 to %d" % (NUM_MESSAGES - 1))
    for r in records:
        if r.category != "object":
            continue
        ints = sum(f.count() for f in r.all_fields())
        if ints * 4 != r.size:
            raise DescriptionError("line %d: %s has %d integers, not %d bytes" % (r.line, r.name, ints, r.size))


def check_expression(field, expr, name):
    kind = field.check[0]
    if kind == "mask":
        return 'pValidator->CheckFlagMask("%s", %s, 0x%X)' % (name, expr, field.check[1])
    lo, hi = field.check[1], field.check[2]
    lo_text = "INT_MIN" if lo == INT32_MIN else str(lo)
    hi_text = "INT_MAX" if hi == INT32_MAX else str(hi)
    return 'pValidator->CheckIntRange("%s", %s, %s, %s)' % (name, expr, lo_text, hi_text)


def checks(fields, owner):
    out = []
    for field in fields:
        if not field.check:
            continue
        for i in range(field.count()):
            name = field.element(i)
            out.append(check_expression(field, owner + name, name))
    return out


def header_text(records):
    objects = [r for r in records if r.category == "object"]
    messages = [r for r in records if r.category == "message"]
    out = [
        "// Generated by scripts/gen_protocol.py from scripts/protocol.txt.",
        "// Do not edit: change the description and run the script.",
        "//",
        "// A net object, as a snapshot item or event, is a run of little-endian signed",
        "// 32-bit integers, one per field in field order:",
        "//   offset  0      4      8     ...",
        "//           int32  int32  int32 ...",
        "// A net message is its id (engine/shared/protocol_ex.h), then per field one",
        "// variable-length integer or one NUL-terminated string, in field order.",
        "#ifndef GAME_GENERATED_PROTOCOL_H",
        "#define GAME_GENERATED_PROTOCOL_H",
        "",
        "#include <engine/shared/packer.h>",
        "#include <engine/shared/uuid_names.h>",
        "",
        "class CNetProtocolValidator;",
        "",
        "enum",
        "{",
    ]
    for r in objects:
        if not r.extension:
            out.append("\t%s = %d," % (r.constant(), r.number))
    out += ["\tNUM_NETOBJTYPES,", "};", "", "enum", "{", "\tNETMSGTYPE_INVALID = 0,"]
    for r in messages:
        if not r.extension:
            out.append("\t%s = %d," % (r.constant(), r.number))
    out += ["\tNUM_NETMSGTYPES,", "", "\t// Room for the record of any one unpacked message.",
            "\tNETMSG_RECORD_SIZE = %d," % MSG_RECORD_SIZE, "};", ""]

    for r in objects:
        if not r.all_fields():
            continue
        head = "struct %s" % r.struct()
        if r.base:
            head += " : public %s" % r.base.struct()
        out += [head, "{"]
        out += ["\t%s;" % f.declaration() for f in r.fields]
        out += ["",
                "\t// The object's integers, little-endian, from and to its wire bytes.",
                "\tvoid Write(unsigned char *pOut) const;",
                "\tvoid Read(const unsigned char *pIn);",
                "};",
                "static_assert(sizeof(%s) == %d, \"%s is %d bytes on the wire\");" % (
                    r.struct(), r.size, r.name, r.size),
                ""]

    for r in messages:
        out += ["struct %s" % r.struct(), "{"]
        for f in r.fields:
            zero = '""' if f.kind == "string" else "0"
            init = " = " + zero if not f.dims else " = {" + ", ".join([zero] * f.count()) + "}"
            out.append("\t%s%s;" % (f.declaration(), init))
        if r.fields:
            out.append("")
        out += ["\tint MsgID() const { return %s; }" % r.constant(),
                "\t// Adds the fields after the id; false when the packer overflowed.",
                "\tbool Pack(CPacker *pPacker) const;",
                "\t// Strings point into the unpacker's buffer.",
                "\tvoid Unpack(CUnpacker *pUnpacker);",
                "};", ""]

    out += [
        "struct CNetObjInfo",
        "{",
        "\tconst char *m_pName;",
        "\tint m_Size; // the least size of a valid item",
        "\t// The checks of the fields in field order; -1 at the first failure.",
        "\tint (*m_pfnCheck)(CNetProtocolValidator *pValidator, const unsigned char *pData);",
        "};",
        "",
        "struct CNetMsgInfo",
        "{",
        "\tconst char *m_pName;",
        "\tbool m_Recordable;",
        "\t// Builds the record in pRecord (NETMSG_RECORD_SIZE bytes) from the unpacker.",
        "\tvoid *(*m_pfnUnpack)(CUnpacker *pUnpacker, void *pRecord);",
        "\t// The checks of the fields in field order; -1 at the first failure.",
        "\tint (*m_pfnCheck)(CNetProtocolValidator *pValidator, const void *pRecord);",
        "\tbool (*m_pfnPack)(const void *pRecord, CPacker *pPacker);",
        "};",
        "",
        "// The object of a type 0 to NUM_NETOBJTYPES - 1 or of an extension type, else nullptr.",
        "const CNetObjInfo *NetObjInfo(int Type);",
        "// The message of an id 1 to NUM_NETMSGTYPES - 1 or of the extension id, else nullptr.",
        "const CNetMsgInfo *NetMsgInfo(int Id);",
        "",
        "#endif",
    ]
    return "\n".join(out) + "\n"


def loop_lines(field, body):
    """Lines that run body (a format with {e} for the element and {k} for its
    running integer index) over every integer of the field."""
    if not field.dims:
        return ["\t" + body.format(e=field.name, k="0")]
    names = "ij"
    lines, indent, index, running = [], "\t", "", ""
    for depth, dim in enumerate(field.dims):
        var = names[depth]
        lines.append("%sfor(int %s = 0; %s < %d; %s++)" % (indent, var, var, dim, var))
        indent += "\t"
        index += "[%s]" % var
        running = var if not running else "(%s * %d + %s)" % (running, dim, var)
    lines.append(indent + body.format(e=field.name + index, k=running))
    return lines


def object_io(r):
    offset = sum(f.count() for f in r.base.all_fields()) * 4 if r.base else 0
    write, read = [], []
    if r.base:
        write.append("\t%s::Write(pOut);" % r.base.struct())
        read.append("\t%s::Read(pIn);" % r.base.struct())
    for f in r.fields:
        at = "pOut + %d" % offset if not f.dims else "pOut + %d + 4 * {k}" % offset
        write += loop_lines(f, "WriteInt(%s, {e});" % at)
        read += loop_lines(f, "{e} = ReadInt(%s);" % at.replace("pOut", "pIn"))
        offset += 4 * f.count()
    out = ["void %s::Write(unsigned char *pOut) const" % r.struct(), "{"] + write + ["}", ""]
    out += ["void %s::Read(const unsigned char *pIn)" % r.struct(), "{"] + read + ["}", ""]
    return out


def message_io(r):
    pack, unpack = [], []
    for f in r.fields:
        if f.kind == "string":
            pack += loop_lines(f, "pPacker->AddString({e});")
            unpack += loop_lines(f, "{e} = UnpackString(pUnpacker, %s);" % f.flags)
        else:
            pack += loop_lines(f, "pPacker->AddInt({e});")
            unpack += loop_lines(f, "{e} = pUnpacker->GetInt();")
    unpacker = "CUnpacker *pUnpacker" if r.fields else "CUnpacker *"
    out = ["bool %s::Pack(CPacker *pPacker) const" % r.struct(), "{"] + pack
    out += ["\treturn !pPacker->Error();", "}", ""]
    out += ["void %s::Unpack(%s)" % (r.struct(), unpacker), "{"] + unpack + ["}", ""]
    return out


def check_function(r, params, local):
    items = checks(r.fields, local)
    if not items:
        return None, []
    name = "Check%s" % r.name
    out = ["static int %s(CNetProtocolValidator *pValidator, %s)" % (name, params), "{"]
    if r.category == "object":
        out += ["\t%s Obj;" % r.struct(), "\tObj.Read(pData);"]
    else:
        out.append("\tconst %s *pMsg = static_cast<const %s *>(pRecord);" % (r.struct(), r.struct()))
    out.append("\tif(" + " ||\n\t\t".join(items) + ")")
    out += ["\t\treturn -1;", "\treturn 0;", "}", ""]
    return name, out


def message_glue(r):
    s = r.struct()
    return [
        "static void *Unpack%s(CUnpacker *pUnpacker, void *pRecord)" % r.name,
        "{",
        "\t%s *pMsg = new(pRecord) %s;" % (s, s),
        "\tpMsg->Unpack(pUnpacker);",
        "\treturn pMsg;",
        "}",
        "",
        "static bool Pack%s(const void *pRecord, CPacker *pPacker)" % r.name,
        "{",
        "\treturn static_cast<const %s *>(pRecord)->Pack(pPacker);" % s,
        "}",
        "",
        "static_assert(sizeof(%s) <= NETMSG_RECORD_SIZE && alignof(%s) <= alignof(void *), \"%s fits the record buffer\");" % (s, s, r.name),
        "",
    ]


def info_entry(r, check):
    check = check or "nullptr"
    if r.category == "object":
        return '{"%s", %d, %s}' % (r.name, r.size, check)
    return '{"%s", %s, Unpack%s, %s, Pack%s}' % (
        r.name, "true" if r.recorded else "false", r.name, check, r.name)


def lookup(function, info, arg, first, count, table, extensions, ex_table):
    """The function that finds the info of a number in the table or among the extensions."""
    lines = ["const %s *%s(int %s)" % (info, function, arg), "{",
             "\tif(%s >= %d && %s < %s)" % (arg, first, arg, count),
             "\t\treturn &%s[%s];" % (table, arg if first == 0 else "%s - %d" % (arg, first))]
    for i, r in enumerate(extensions):
        lines += ["\tif(%s == %s)" % (arg, r.constant()), "\t\treturn &%s[%d];" % (ex_table, i)]
    return lines + ["\treturn nullptr;", "}", ""]


def source_text(records):
    out = [
        "// Generated by scripts/gen_protocol.py from scripts/protocol.txt.",
        "// Do not edit: change the description and run the script.",
        "#include \"protocol.h\"",
        "",
        "#include <game/protocol.h>",
        "",
        "#include <climits>",
        "#include <new>",
        "",
        "static void WriteInt(unsigned char *pOut, int Value)",
        "{",
        "\tconst unsigned Bits = (unsigned)Value;",
        "\tfor(int i = 0; i < 4; i++)",
        "\t\tpOut[i] = (unsigned char)(Bits >> (8 * i));",
        "}",
        "",
        "static int ReadInt(const unsigned char *pIn)",
        "{",
        "\tunsigned Bits = 0;",
        "\tfor(int i = 0; i < 4; i++)",
        "\t\tBits |= (unsigned)pIn[i] << (8 * i);",
        "\treturn (int)Bits;",
        "}",
        "",
        "// A message that ends where a string should begin is cut short, not an empty text:",
        "// asking for a byte that is not there marks the unpacker as failed.",
        "static const char *UnpackString(CUnpacker *pUnpacker, int SanitizeType)",
        "{",
        "\tif(pUnpacker->RemainingSize() == 0)",
        "\t\tpUnpacker->GetRaw(1);",
        "\treturn pUnpacker->GetString(SanitizeType);",
        "}",
        "",
    ]
    objects = [r for r in records if r.category == "object"]
    messages = [r for r in records if r.category == "message"]
    entries = {}
    for r in objects:
        if r.all_fields():
            out += object_io(r)
        name, code = check_function(r, "const unsigned char *pData", "Obj.")
        out += code
        entries[id(r)] = info_entry(r, name)
    for r in messages:
        out += message_io(r)
        name, code = check_function(r, "const void *pRecord", "pMsg->")
        out += code
        out += message_glue(r)
        entries[id(r)] = info_entry(r, name)

    def table(name, info, rows, size):
        return (["static const %s %s[%s] = {" % (info, name, size)] +
                ["\t%s," % entries[id(r)] for r in rows] + ["};", ""])

    std_objects = [r for r in objects if not r.extension]
    ex_objects = [r for r in objects if r.extension]
    std_messages = [r for r in messages if not r.extension]
    ex_messages = [r for r in messages if r.extension]
    out += table("s_aObjInfos", "CNetObjInfo", std_objects, "NUM_NETOBJTYPES")
    out += table("s_aObjExInfos", "CNetObjInfo", ex_objects, str(len(ex_objects)))
    out += table("s_aMsgInfos", "CNetMsgInfo", std_messages, "NUM_NETMSGTYPES - 1")
    out += table("s_aMsgExInfos", "CNetMsgInfo", ex_messages, str(len(ex_messages)))
    out += lookup("NetObjInfo", "CNetObjInfo", "Type", 0, "NUM_NETOBJTYPES",
                  "s_aObjInfos", ex_objects, "s_aObjExInfos")
    out += lookup("NetMsgInfo", "CNetMsgInfo", "Id", 1, "NUM_NETMSGTYPES",
                  "s_aMsgInfos", ex_messages, "s_aMsgExInfos")
    return "\n".join(out).rstrip("\n") + "\n"


def outputs():
    records = parse(INPUT)
    return [(HEADER, header_text(records)), (SOURCE, source_text(records))]


if __name__ == "__main__":
    sys.exit(genfiles.main(sys.argv, __doc__, "gen_protocol", outputs, (DescriptionError,)))
