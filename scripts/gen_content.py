#!/usr/bin/env python3
"""Writes the game-content container from one description.

The input, scripts/content.txt, lists the sound sets, images, pickups, sprite
sets, animations, weapon specifications with their extras and the explosion
(its head comment gives the syntax). From it come the record types, the sound
and image numbering and the one constant-initialised container behind g_pData
in src/game/generated/content.{h,cpp}.

Usage:
  gen_content.py          write both files
  gen_content.py --check  fail when a committed file is stale
"""

import os
import re
import sys

import genfiles

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INPUT = os.path.join(ROOT, "scripts", "content.txt")
OUT_DIR = os.path.join(ROOT, "src", "game", "generated")
HEADER = os.path.join(OUT_DIR, "content.h")
SOURCE = os.path.join(OUT_DIR, "content.cpp")

# Client and server share these counts; a description that changes them is wrong.
COUNTS = {"sound": 41, "image": 23, "pickup": 6, "spriteset": 23, "sprite": 177,
          "animation": 6, "weapon": 6}
WEAPONS = ["hammer", "gun", "shotgun", "grenade", "laser", "ninja"]

# Table fields of a weapon spec: (key, members, C type); a key with two members
# takes "X,Y".
WEAPON_FIELDS = [
    ("visual_size", ["m_VisualSize"], "int"),
    ("fire_delay", ["m_Firedelay"], "int"),
    ("max_ammo", ["m_Maxammo"], "int"),
    ("ammo_regen_time", ["m_Ammoregentime"], "int"),
    ("damage", ["m_Damage"], "int"),
    ("offset", ["m_Offsetx", "m_Offsety"], "float"),
    ("muzzle_offset", ["m_Muzzleoffsetx", "m_Muzzleoffsety"], "float"),
    ("muzzle_duration", ["m_Muzzleduration"], "float"),
]

# Per weapon: record type, member of CDataWeaponspecs, extra fields after m_pBase.
EXTRAS = {
    "hammer": ("CDataWeaponspecHammer", "m_Hammer", []),
    "gun": ("CDataWeaponspecGun", "m_Gun", [
        ("curvature", ["m_Curvature"], "float"),
        ("speed", ["m_Speed"], "float"),
        ("lifetime", ["m_Lifetime"], "float")]),
    "shotgun": ("CDataWeaponspecShotgun", "m_Shotgun", [
        ("curvature", ["m_Curvature"], "float"),
        ("speed", ["m_Speed"], "float"),
        ("speed_difference", ["m_Speeddiff"], "float"),
        ("lifetime", ["m_Lifetime"], "float")]),
    "grenade": ("CDataWeaponspecGrenade", "m_Grenade", [
        ("curvature", ["m_Curvature"], "float"),
        ("speed", ["m_Speed"], "float"),
        ("lifetime", ["m_Lifetime"], "float")]),
    "laser": ("CDataWeaponspecLaser", "m_Laser", [
        ("reach", ["m_Reach"], "float"),
        ("bounce_delay", ["m_BounceDelay"], "int"),
        ("bounce_number", ["m_BounceNum"], "int"),
        ("bounce_cost", ["m_BounceCost"], "int")]),
    "ninja": ("CDataWeaponspecNinja", "m_Ninja", [
        ("duration", ["m_Duration"], "int"),
        ("move_time", ["m_Movetime"], "int"),
        ("velocity", ["m_Velocity"], "int")]),
}

EXPLOSION_FIELDS = [
    ("radius", ["m_Radius"], "float"),
    ("max_force", ["m_MaxForce"], "float"),
]

NAME_RE = re.compile(r"^[a-z][a-z0-9_]*$")
STEM_RE = re.compile(r"^([A-Za-z0-9_\-]+):(\d+)$")
INT_RE = re.compile(r"^-?\d+$")
FLOAT_RE = re.compile(r"^-?\d+(\.\d+)?$")


class DescriptionError(Exception):
    pass


def fail(line, text):
    raise DescriptionError("line %d: %s" % (line, text))


def camel(name):
    return "".join(part.capitalize() for part in name.split("_"))


def parse_int(text, line):
    if not INT_RE.match(text):
        fail(line, "not an integer: " + text)
    return int(text)


def c_value(text, ctype, line):
    if ctype == "int":
        return str(parse_int(text, line))
    if not FLOAT_RE.match(text):
        fail(line, "not a number: " + text)
    return (text if "." in text else text + ".0") + "f"


def parse_name(text, line):
    if not NAME_RE.match(text):
        fail(line, "bad name: " + text)
    return text


def parse_keys(words, schema, line):
    """KEY=VALUE words against a schema; returns the C values in schema order."""
    pairs = {}
    for word in words:
        key, sep, value = word.partition("=")
        if not sep or key in pairs:
            fail(line, "bad or repeated field: " + word)
        pairs[key] = value
    values = []
    for key, members, ctype in schema:
        if key not in pairs:
            fail(line, "missing field " + key)
        parts = pairs.pop(key).split(",")
        if len(parts) != len(members):
            fail(line, "%s takes %d values" % (key, len(members)))
        values += [c_value(p, ctype, line) for p in parts]
    if pairs:
        fail(line, "unknown field " + ", ".join(sorted(pairs)))
    return values


def sound_files(groups):
    files = []
    for stem, count in groups:
        if count == 1:
            files.append("audio/%s.wv" % stem)
        else:
            files += ["audio/%s-%02d.wv" % (stem, i) for i in range(1, count + 1)]
    return files


def parse_sound(words, line, data):
    if len(words) < 2:
        fail(line, "sound NAME STEM:COUNT...")
    groups = []
    for word in words[1:]:
        match = STEM_RE.match(word)
        if not match or int(match.group(2)) < 1:
            fail(line, "bad stem: " + word)
        groups.append((match.group(1), int(match.group(2))))
    data["sound"].append((parse_name(words[0], line), sound_files(groups)))


def parse_image(words, line, data):
    if len(words) != 3 or words[2] not in ("0", "1"):
        fail(line, "image NAME FILE FLAG")
    name = parse_name(words[0], line)
    data["image"].append((name, "" if words[1] == "-" else words[1], int(words[2])))


def parse_pickup(words, line, data):
    if len(words) != 3:
        fail(line, "pickup NAME RESPAWN SPAWNDELAY")
    data["pickup"].append((parse_name(words[0], line), parse_int(words[1], line),
                           parse_int(words[2], line)))


def parse_spriteset(words, line, data):
    if len(words) != 4:
        fail(line, "spriteset IMAGE GRIDX GRIDY N")
    images = [image[0] for image in data["image"]]
    if words[0] not in images:
        fail(line, "unknown image " + words[0])
    gridx, gridy, count = (parse_int(w, line) for w in words[1:])
    if gridx < 1 or gridy < 1 or not 0 <= count <= gridx * gridy:
        fail(line, "the sprites do not fit the grid")
    index = len(data["spriteset"])
    data["spriteset"].append((images.index(words[0]), gridx, gridy))
    data["sprite"] += [(index, i % gridx, i // gridx) for i in range(count)]


def parse_animation(words, line, data):
    if len(words) != 1:
        fail(line, "animation NAME")
    data["animation"].append(parse_name(words[0], line))


def parse_sprite_ref(text, line):
    return None if text == "-" else parse_int(text, line)


def parse_weapon(words, line, data):
    index = len(data["weapon"])
    if not words or index >= len(WEAPONS) or words[0] != WEAPONS[index]:
        fail(line, "weapons come in the order " + " ".join(WEAPONS))
    refs = {}
    rest = []
    for word in words[1:]:
        key, _, value = word.partition("=")
        if key in ("body", "cursor", "projectile"):
            refs[key] = parse_sprite_ref(value, line)
        elif key == "muzzles":
            refs[key] = [] if value == "-" else [parse_int(v, line) for v in value.split(",")]
        else:
            rest.append(word)
    if len(refs) != 4:
        fail(line, "a weapon needs body, cursor, projectile and muzzles")
    data["weapon"].append((words[0], refs, parse_keys(rest, WEAPON_FIELDS, line)))


def parse_extra(words, line, data):
    if not words or words[0] not in EXTRAS or words[0] in data["extra"]:
        fail(line, "extra WEAPON KEY=VALUE...")
    data["extra"][words[0]] = parse_keys(words[1:], EXTRAS[words[0]][2], line)


def parse_explosion(words, line, data):
    if data["explosion"] is not None:
        fail(line, "a second explosion")
    data["explosion"] = parse_keys(words, EXPLOSION_FIELDS, line)


PARSERS = {"sound": parse_sound, "image": parse_image, "pickup": parse_pickup,
           "spriteset": parse_spriteset, "animation": parse_animation,
           "weapon": parse_weapon, "extra": parse_extra, "explosion": parse_explosion}


def validate(data):
    for kind, count in COUNTS.items():
        if len(data[kind]) != count:
            raise DescriptionError("%d %ss, the game has %d" % (len(data[kind]), kind, count))
    for kind in ("sound", "image"):
        names = [row[0] for row in data[kind]]
        if len(set(names)) != len(names):
            raise DescriptionError("two %ss share a name" % kind)
    for name, refs, _ in data["weapon"]:
        for ref in [refs["body"], refs["cursor"], refs["projectile"]] + refs["muzzles"]:
            if ref is not None and not 0 <= ref < len(data["sprite"]):
                raise DescriptionError("weapon %s names sprite %d, which is not there" % (name, ref))
    for weapon in WEAPONS:
        if EXTRAS[weapon][2] and weapon not in data["extra"]:
            raise DescriptionError("no extra for " + weapon)
    if data["explosion"] is None:
        raise DescriptionError("no explosion")


def parse(path):
    data = {kind: [] for kind in COUNTS}
    data["extra"] = {"hammer": []}
    data["explosion"] = None
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            words = text.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] not in PARSERS:
                fail(number, "unknown line kind " + words[0])
            PARSERS[words[0]](words[1:], number, data)
    validate(data)
    return data


def c_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def schema_members(schema):
    return [(ctype, member) for _, members, ctype in schema for member in members]


def record_types():
    """Every record type as (name, [(C type, member)]), in declaration order."""
    types = [
        ("CDataSound", [("int", "m_Id"), ("const char *", "m_pFilename")]),
        ("CDataSoundset", [("const char *", "m_pName"), ("int", "m_NumSounds"),
                           ("CDataSound *", "m_aSounds"), ("int", "m_Last")]),
        ("CDataImage", [("const char *", "m_pName"), ("const char *", "m_pFilename"),
                        ("int", "m_Flag"), ("int", "m_Id")]),
        ("CDataPickup", [("const char *", "m_pName"), ("int", "m_Respawntime"),
                         ("int", "m_Spawndelay")]),
        ("CDataSpriteset", [("CDataImage *", "m_pImage"), ("int", "m_Gridx"),
                            ("int", "m_Gridy")]),
        ("CDataSprite", [("CDataSpriteset *", "m_pSet"), ("int", "m_X"), ("int", "m_Y"),
                         ("int", "m_W"), ("int", "m_H")]),
        ("CDataAnimation", [("const char *", "m_pName")]),
        ("CDataWeaponspec", [("const char *", "m_pName"), ("CDataSprite *", "m_pSpriteBody"),
                             ("CDataSprite *", "m_pSpriteCursor"),
                             ("CDataSprite *", "m_pSpriteProj"), ("int", "m_NumSpriteMuzzles"),
                             ("CDataSprite **", "m_aSpriteMuzzles")]
         + schema_members(WEAPON_FIELDS)),
    ]
    for weapon in WEAPONS:
        name, _, schema = EXTRAS[weapon]
        types.append((name, [("CDataWeaponspec *", "m_pBase")] + schema_members(schema)))
    types.append(("CDataWeaponspecs", [(EXTRAS[w][0], EXTRAS[w][1]) for w in WEAPONS]
                  + [("int", "m_NumId"), ("CDataWeaponspec *", "m_aId")]))
    types.append(("CDataExplosion", schema_members(EXPLOSION_FIELDS)))
    container = []
    for kind, member in [("Sounds", "CDataSoundset"), ("Images", "CDataImage"),
                         ("Pickups", "CDataPickup"), ("Spritesets", "CDataSpriteset"),
                         ("Sprites", "CDataSprite"), ("Animations", "CDataAnimation")]:
        container += [("int", "m_Num" + kind), (member + " *", "m_a" + kind)]
    container += [("CDataWeaponspecs", "m_Weapons"), ("CDataExplosion", "m_Explosion")]
    types.append(("CDataContainer", container))
    return types


def enum_block(prefix, names, count_name):
    out = ["enum", "{"]
    out += ["\t%s%s = %d," % (prefix, name.upper(), i) for i, name in enumerate(names)]
    out += ["\t%s = %d" % (count_name, len(names)), "};", ""]
    return out


def header_text(data):
    out = [
        "// Generated by scripts/gen_content.py from scripts/content.txt.",
        "// Do not edit: change the description and run the script.",
        "#ifndef GAME_GENERATED_CONTENT_H",
        "#define GAME_GENERATED_CONTENT_H",
        "",
        "// A sound id is the index of its sound set.",
    ]
    out += enum_block("SOUND_", [s[0] for s in data["sound"]], "NUM_SOUNDS")
    out += enum_block("IMAGE_", [i[0] for i in data["image"]], "NUM_IMAGES")
    for name, fields in record_types():
        out += ["struct " + name, "{"]
        out += ["\t%s%s%s;" % (ctype, "" if ctype.endswith("*") else " ", member)
                for ctype, member in fields]
        out += ["};", ""]
    out += [
        "// Complete before any code runs, static initialisers of other files included.",
        "// Sound and image ids are -1 and 0 until a client loads them.",
        "extern CDataContainer *const g_pData;",
        "",
        "#endif",
    ]
    return "\n".join(out) + "\n"


def sprite_ptr(ref):
    return "nullptr" if ref is None else "&s_aSprites[%d]" % ref


def table(ctype, name, rows):
    return ["%s %s[] = {" % (ctype, name)] + ["\t{%s}," % row for row in rows] + ["};", ""]


def sound_tables(data):
    out = []
    sets = []
    for name, files in data["sound"]:
        array = "s_aSounds" + camel(name)
        out += table("CDataSound", array, ["-1, %s" % c_string(f) for f in files])
        sets.append("%s, %d, %s, -1" % (c_string(name), len(files), array))
    return out + table("CDataSoundset", "s_aSoundsets", sets)


def weapon_tables(data):
    out = []
    specs = []
    for name, refs, values in data["weapon"]:
        muzzles = "nullptr"
        if refs["muzzles"]:
            muzzles = "s_apMuzzles" + camel(name)
            out += ["CDataSprite *%s[] = {%s};" % (muzzles, ", ".join(sprite_ptr(r) for r in refs["muzzles"])), ""]
        specs.append(", ".join([c_string(name), sprite_ptr(refs["body"]),
                                sprite_ptr(refs["cursor"]), sprite_ptr(refs["projectile"]),
                                str(len(refs["muzzles"])), muzzles] + values))
    return out + table("CDataWeaponspec", "s_aWeaponspecs", specs)


def container_text(data):
    extras = []
    for i, weapon in enumerate(WEAPONS):
        extras.append("\t\t{%s}," % ", ".join(["&s_aWeaponspecs[%d]" % i] + data["extra"][weapon]))
    counts = [("s_aSoundsets", "sound"), ("s_aImages", "image"), ("s_aPickups", "pickup"),
              ("s_aSpritesets", "spriteset"), ("s_aSprites", "sprite"),
              ("s_aAnimations", "animation")]
    out = ["CDataContainer s_Data = {"]
    out += ["\t%d, %s," % (len(data[kind]), array) for array, kind in counts]
    out += ["\t{"] + extras + ["\t\t%d, s_aWeaponspecs}," % len(data["weapon"])]
    out += ["\t{%s}};" % ", ".join(data["explosion"])]
    return out


def source_text(data):
    out = [
        "// Generated by scripts/gen_content.py from scripts/content.txt.",
        "// Do not edit: change the description and run the script.",
        "#include \"content.h\"",
        "",
        "// Every value below is a literal or the address of a table in this file, so",
        "// the container is constant-initialised: no code fills it, and no static",
        "// initialiser elsewhere can see it half made.",
        "namespace {",
        "",
    ]
    out += sound_tables(data)
    out += table("CDataImage", "s_aImages", ["%s, %s, %d, 0" % (c_string(n), c_string(f), flag)
                                            for n, f, flag in data["image"]])
    out += table("CDataPickup", "s_aPickups", ["%s, %d, %d" % (c_string(n), r, d)
                                              for n, r, d in data["pickup"]])
    out += table("CDataSpriteset", "s_aSpritesets", ["&s_aImages[%d], %d, %d" % row
                                                    for row in data["spriteset"]])
    out += table("CDataSprite", "s_aSprites", ["&s_aSpritesets[%d], %d, %d, 1, 1" % row
                                              for row in data["sprite"]])
    out += table("CDataAnimation", "s_aAnimations", [c_string(n) for n in data["animation"]])
    out += weapon_tables(data)
    out += container_text(data)
    out += ["", "} // namespace", "", "CDataContainer *const g_pData = &s_Data;"]
    return "\n".join(out) + "\n"


def outputs():
    data = parse(INPUT)
    return [(HEADER, header_text(data)), (SOURCE, source_text(data))]


if __name__ == "__main__":
    sys.exit(genfiles.main(sys.argv, __doc__, "gen_content", outputs, (DescriptionError,)))
