#!/usr/bin/env python3
"""Writes the built-in path table, src/catalogue/master_paths.txt, one row per line (LF).

Run: python3 tools/gen_master_paths.py [output-path]

The game's real inventory cannot ship with the tool, so the table is synthesized: every name is
made up here, shaped like a game's data files (8.3 names, numbered prototypes, speech lines with
lip-sync and subtitle companions). Each directory is built with exact counts of names, letter
cases and lengths, so the table's shape comes out right by construction. The table is written
only if check_master_paths.py, recomputing every figure from the rows alone, agrees with
master_paths_facts.txt and finds the table's shape kept, and embed_path_list, the build step
that loads a list as `patchmaker --paths` does, accepts it: build that first (cmake --build
--preset dev --target embed_path_list), or name one in PATCHMAKER_EMBED_TOOL.
Nothing here is random: fixed word lists and a fixed-seed generator, so the output never changes.
"""

import os
import subprocess
import sys
import tempfile

import check_master_paths

# The one row that stands outside the sort order, where the game's own list put it.
STRAY_ROW = "pro\\SCENERY\\00001649.pro"
STRAY_INDEX = 11168


class Words:
    """Pronounceable made-up words from a fixed-seed linear congruential generator; our own
    generator rather than the random module so that the output cannot drift between Python
    releases."""

    CONSONANTS = "BCDFGHKLMNPRSTVZ"
    VOWELS = "AEIOU"

    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 1103515245 + 12345) % 2147483648
        return (self.state >> 8) % n

    def word(self, length):
        out = []
        while len(out) < length:
            pool = self.VOWELS if len(out) % 2 else self.CONSONANTS
            out.append(pool[self.below(len(pool))])
        return "".join(out)


class Directory:
    """The files of one directory, refusing a second name that differs only in letter case."""

    def __init__(self, path):
        self.path = path
        self.names = []
        self.taken = set()

    def add(self, name):
        if name.lower() in self.taken:
            raise ValueError("duplicate name %s\\%s" % (self.path, name))
        self.taken.add(name.lower())
        self.names.append(name)

    def has(self, name):
        return name.lower() in self.taken


def numbered(stem, number, base_length):
    digits = base_length - len(stem)
    if digits < 1 or len(str(number)) > digits:
        raise ValueError("cannot fit %s%d in %d characters" % (stem, number, base_length))
    return stem + str(number).zfill(digits)


def add_numbered(directory, stems, plan, ext, first=1):
    """Adds stem+number names, going round the stems, for each (count, base_length) of plan."""
    counters = {}
    turn = 0
    for count, base_length in plan:
        made = 0
        idle = 0
        while made < count:
            stem = stems[turn % len(stems)]
            turn += 1
            number = counters.get((stem, base_length), first)
            if len(stem) >= base_length or len(str(number)) > base_length - len(stem):
                idle += 1
                if idle > len(stems):
                    raise ValueError("stems %s cannot make %d names" % (stems, count))
                continue
            idle = 0
            counters[(stem, base_length)] = number + 1
            name = numbered(stem, number, base_length) + ext
            if directory.has(name):
                continue
            directory.add(name)
            made += 1


def add_words(directory, words, plan, ext, first_letters=None, lower=False):
    """Adds made-up word names for each (count, base_length) of plan."""
    for count, base_length in plan:
        made = 0
        while made < count:
            name = words.word(base_length) + ext
            if lower:
                name = name.lower()
            if first_letters and name[0] not in first_letters:
                continue
            if directory.has(name):
                continue
            directory.add(name)
            made += 1


def case_pattern(count, lower_count, turns):
    """Which of count sorted names are lower case: lower_count of them, in turns runs spread
    evenly over the list, each run followed by upper-case names. Raw byte order puts a lower-case
    name after the upper-case one that follows it, so each run end is one reversed pair."""
    if turns == 0:
        return [False] * (count - lower_count) + [True] * lower_count
    upper_count = count - lower_count
    if turns > min(lower_count, upper_count):
        raise ValueError("%d runs of %d lower names in %d impossible"
                         % (turns, lower_count, count))
    pattern = []
    for k in range(turns):
        lowers = lower_count * (k + 1) // turns - lower_count * k // turns
        uppers = upper_count * (k + 1) // turns - upper_count * k // turns
        pattern += [True] * lowers + [False] * uppers
    return pattern


def apply_case(names, lower_count, turns):
    """Spells names (given in upper case) so that lower_count are lower case with the given
    number of lower-then-upper neighbours in table order."""
    ordered = sorted(names, key=str.lower)
    pattern = case_pattern(len(ordered), lower_count, turns)
    return [n.lower() if is_lower else n for n, is_lower in zip(ordered, pattern)]


# ---------------------------------------------------------------------------------------------
# art: twelve lower-case folders of frame files, with palettes, masks and movies where the
# interface and cut scenes need them.

ANIMS = ["AA", "AB", "AE", "AG", "AK", "AL", "AN", "AO", "AQ", "AT", "BA", "BB", "BD", "BH",
         "BJ", "BN", "CH", "CJ", "DM", "FA", "GB", "HK", "KL", "NA", "RA", "RO", "SH", "TK"]

CRITTER_CODES = [
    "FMBRUT", "FMCLRK", "FMDOCT", "FMGRDN", "FMHUNT", "FMMINR", "FMNOMD", "FMPILG", "FMRAID",
    "FMSCRB", "FMTRAP", "MMBRUT", "MMCLRK", "MMDOCT", "MMGRDN", "MMHUNT", "MMMINR", "MMNOMD",
    "MMPILG", "MMRAID", "MMSCRB", "MMTRAP", "NXBOAR", "NXCRWL", "NXDUNE", "NXEMBR", "NXGLOW",
    "NXGNSH", "NXHOUN", "NXHUSK", "NXMOLE", "NXRAZR", "NXROAC", "NXSAND", "NXSCRP", "NXSHAM",
    "NXSPIT", "NXSWMP", "NXTUSK", "NXVERM", "NXVULT", "NXWDOG", "NXWHLP", "NXYAKL",
]
SHORT_CRITTER_CODES = ["ADDER", "BADGR", "FERAL", "GOLEM", "HUSKR", "LURKR", "MAULR", "STALK",
                       "VIPER", "WRAIT"]


def build_critters(art, count, mixed_count, short_count):
    """Animation frames: a critter code and a two-letter animation code. The first mixed_count
    in name order keep upper-case names with a lower-case extension, as a second export tool
    wrote them; short_count names use the five-letter codes of older critters."""
    d = Directory(art + "\\critters")
    plan = [c + a for c in SHORT_CRITTER_CODES for a in ANIMS][:short_count]
    plan += [c + a for c in CRITTER_CODES for a in ANIMS]
    plan = sorted(plan[:count - 1])
    if len(plan) != count - 1:
        raise ValueError("not enough critter names")
    for i, base in enumerate(plan):
        d.add(base + (".frm" if i < mixed_count else ".FRM"))
    d.add("CRITTERS.LST")
    return d


def build_art(words, p):
    dirs = []

    d = Directory("art\\backdrop")
    add_numbered(d, ["DUSK", "RUIN", "DUNE", "CAMP", "VALE", "MESA", "TOWN", "WALL"],
                 [(59, 7)], ".FRM")
    d.add("BACKDROP.LST")
    dirs.append(d)

    dirs.append(build_critters("art", 1250, p["critters_mixed"], p["critters_short"]))

    d = Directory("art\\cuts")
    movies = ["intro", "outro", "ending1", "ending2", "ending3", "tower", "siege", "flood",
              "exodus", "dream", "oracle"]
    for m in movies:
        # The oracle movie was cut late; its subtitles and palette stayed in the list.
        if m != "oracle":
            d.add(m + ".mve")
        d.add(m + ".sve")
        d.add(m + ".pal")
    for m in ["CREDITS", "LOGO", "PUBLISHR"]:
        d.add(m + ".MVE")
    d.add("cuts.lst")
    dirs.append(d)

    d = Directory("art\\faces")
    heads = ["ABBT", "BARK", "CAPT", "DRFT", "ELDR", "GURD", "HRMT", "MAYR", "ORAC", "PRST",
             "SMTH", "WRDN"]
    moods = ["AN", "CA", "FR", "GD", "HP", "NT", "SD"]
    faces = [h + m for h in heads for m in moods]
    add_numbered(d, faces, [(149, 8)], ".FRM")
    d.add("FACES.LST")
    dirs.append(d)

    d = Directory("art\\iface")
    for name in ["@ARROW", "@BUSY", "@CROSS", "@GRAB", "@HAND", "@LOOK", "@MOVE", "@NOPE",
                 "@ROTA", "@SCROL", "@TALK", "@WAIT"]:
        d.add(name + ".FRM")
    d.add("!ALERT.FRM")
    d.add("!WARN.FRM")
    for name in ["BARTER", "DIALOG", "INVEN", "LOOT", "LEDGER", "SKILL", "TRADE"]:
        d.add(name + ".MSK")
    for name in ["BUTTONS", "DIALOG", "INVEN", "MENU", "TRADE"]:
        d.add(name + ".PAL")
    add_numbered(d, ["BTN", "BAR", "BOX", "CUR", "DIAL", "FRAM", "ICON", "KNOB", "LITE", "MENU",
                     "PANL", "SLDR", "TAB"], [(253, 7)], ".FRM")
    d.add("IFACE.LST")
    dirs.append(d)

    d = Directory("art\\items")
    for name in ["$BAG", "$COINS", "$NOTE", "$PILE", "$POUCH", "$SACK", "$STACK", "$TOKEN"]:
        d.add(name + ".FRM")
    add_words(d, words, [(p["items_short"], 5), (371 - p["items_short"], 6)], ".FRM")
    d.add("ITEMS.LST")
    dirs.append(d)

    d = Directory("art\\misc")
    d.add("B&W1.PAL")
    d.add("B&W2.PAL")
    for name in ["DARK", "FIRE", "GLOW", "NIGHT"]:
        d.add(name + ".PAL")
    for name in ["alarm", "blood", "cave", "dawn", "day", "dusk", "fog", "grey", "ice", "mono",
                 "rad", "sepia", "storm", "toxic"]:
        d.add(name + ".pal")
    d.add("TITLE.LBM")
    d.add("misc.lst")
    add_numbered(d, ["BLIP", "DOT", "FX", "HEX", "MARK", "PUFF", "RING", "SPRK"], [(78, 6)],
                 ".FRM")
    dirs.append(d)

    d = Directory("art\\scenery")
    add_words(d, words, [(697 - p["scenery_long"], 6), (p["scenery_long"], 8)], ".FRM",
              first_letters="BCDFGHKLMNPRS")
    d.add("SCENERY.LST")
    d.add("TTT")
    add_words(d, words, [(100, 6)], ".FRM", first_letters="VZ")
    dirs.append(d)

    d = Directory("art\\splash")
    for name in ["title-a", "title-b", "title-c", "splash1", "splash2", "splash3"]:
        d.add(name + ".rix")
    d.add("LOGO.RIX")
    for name in ["SPLASH1", "SPLASH2", "SPLASH3", "SPLASH4"]:
        d.add(name + ".FRM")
    d.add("splash.lst")
    dirs.append(d)

    d = Directory("art\\tiles")
    for stem in ["#BLANK", "#EDGE", "#GRID"]:
        for n in range(1, 9):
            d.add(stem + str(n) + ".FRM")
    upper = Directory("scratch")
    add_numbered(upper, ["ASHF", "BOG", "BONE", "BRCK", "CAVE", "CLAY", "CNDR", "COAL", "CRAG",
                         "DIRT", "DUNE", "DUST", "FERN", "FLAG", "GLSS", "GRNT", "GRVL", "HILL",
                         "LAVA", "MESA", "MOSS", "MUD", "PEAT", "PLNK", "REED", "ROAD", "ROCK",
                         "RUST", "SALT", "SAND", "SCRB", "SHLE", "SILT", "SLAB", "SLAG", "SNOW",
                         "TAR", "TURF", "VENT", "WOOD"],
                 p["tiles_plan"], ".FRM")
    for name in apply_case(upper.names, 216, p["tiles_turns"]):
        d.add(name)
    d.add("TILES.LST")
    dirs.append(d)

    d = Directory("art\\walls")
    add_numbered(d, ["ADOB", "BNKR", "BRIK", "CONC", "FENC", "HULL", "LOGW", "MINE", "PIPE",
                     "PLNK", "SHAK", "STON", "TENT", "VLTW"], p["walls_plan"], ".FRM")
    d.add("WALLS.LST")
    dirs.append(d)

    d = Directory("art\\worldmap")
    for name in ["day", "dusk", "night", "rain", "snow", "storm", "fog", "sand"]:
        d.add(name + ".pal")
    add_numbered(d, ["WMAP", "WMTL", "WMIC"], [(141, 7)], ".FRM")
    d.add("WORLDMAP.LST")
    dirs.append(d)
    return dirs


# ---------------------------------------------------------------------------------------------
# proto: numbered prototype files, one list file per folder.

def build_proto(p):
    dirs = []
    d = Directory("proto\\CRITTERS")
    for n in range(1, 484):
        d.add("%08d.pro" % n)
    d.add("CRITTERS.LST")
    dirs.append(d)

    d = Directory("proto\\ITEMS")
    for n in range(1, 532):
        d.add("%08d.pro" % n)
    d.add("ITEMS.LST")
    dirs.append(d)

    d = Directory("proto\\MISC")
    for n in range(1, 51):
        d.add("%08d.pro" % n)
    d.add("MISC.LST")
    dirs.append(d)

    # 00001649 moved to the stray "pro" folder, and one number was never used.
    d = Directory("proto\\SCENERY")
    for n in range(1, 1852):
        if n not in (p["scenery_gap"], 1649):
            d.add("%08d.pro" % n)
    d.add("00001654.p.pro")
    d.add("SCENERY.LST")
    dirs.append(d)

    d = Directory("proto\\TILES")
    for n in range(1, 3103):
        d.add("%08d.PRO" % n)
    d.add("TILES.LST")
    dirs.append(d)

    d = Directory("proto\\TILES\\PATTERNS")
    for n in range(1, 27):
        d.add("%08d" % n)
    d.add("PATTERNS.LST")
    dirs.append(d)

    # Walls were renumbered by two tools over time; the later one wrote upper-case extensions.
    d = Directory("proto\\WALLS")
    for n in range(1, 1634):
        d.add("%08d.%s" % (n, "PRO" if n > 1391 else "pro"))
    d.add("WALLS.LST")
    dirs.append(d)
    return dirs


# ---------------------------------------------------------------------------------------------
# The smaller top-level folders.

def build_small(words, p):
    dirs = []
    d = Directory("data")
    for name in ["AI.TXT", "SWEARING.TXT", "NAMES.TXT", "VERSION.TXT", "readme (old).txt",
                 "Readme.Txt", "DAWN.PAL", "DUSK.PAL", "night.pal", "VARS.GAM", "world.gam",
                 "UNPACK.COM", "DATA.LST"]:
        d.add(name)
    for name in ["combat", "damage", "default", "engine", "hotkeys", "lighting", "mouse",
                 "party", "render", "sound", "video", "world"]:
        d.add(name + ".cfg")
    dirs.append(d)

    d = Directory("maps")
    bases = Directory("scratch")
    add_words(bases, words, [(155, 6)], "")
    spelled = apply_case(bases.names, 104, p["maps_turns"])
    lower_gam = upper_gam = 0
    for base in spelled:
        is_lower = base == base.lower()
        d.add(base + (".map" if is_lower else ".MAP"))
        if is_lower and lower_gam < 47:
            d.add(base + ".gam")
            lower_gam += 1
        elif not is_lower and upper_gam < 39:
            d.add(base + ".GAM")
            upper_gam += 1
    d.add("maps.lst")
    dirs.append(d)

    d = Directory("premade")
    for name in ["BRAWLER.BIO", "BRAWLER.GCD", "MEDIATOR.BIO", "MEDIATOR.GCD", "empty.gcd",
                 "scholar.bio", "scholar.gcd", "SNIPER.GCD", "STEALTH.GCD"]:
        d.add(name)
    dirs.append(d)

    d = Directory("scripts")
    for name in ["network scripts.lnk", "build all.lnk", "scripts.lst", "SCRIPTS.REF",
                 "SCRIPTS.OLD.BAK", "OBJDEBUG.INT"]:
        d.add(name)
    add_words(d, words, p["scripts_plan"], ".int", lower=True)
    dirs.append(d)
    return dirs


# ---------------------------------------------------------------------------------------------
# sound: effects, and speech in one folder per voice.

# Every line has its sound and lip-sync file, most have a subtitle: 1,029 lines and 942
# subtitles in all. The eight voices before the narrator hold 1,700 rows, which with the
# narrator's 140 shorter names puts NAR_DTH1.ACM on its row. The Oracle's files are the only
# upper-case extensions behind lower-case letters; the warden's code carries an underscore.
VOICES = [
    # (folder, code, lines, lines with a subtitle)
    ("Abbot", "ABBT", 90, 85),
    ("BARKEEP", "BARK", 105, 100),
    ("Captain", "CAPT", 95, 88),
    ("DRIFTER", "DRFT", 75, 70),
    ("elder", "ELDR", 70, 65),
    ("GUARD", "GURD", 50, 45),
    ("Hermit", "HRMT", 55, 50),
    ("MAYOR", "MAYR", 40, 37),
    ("Oracle", "Orac", 10, 9),
    ("PRIEST", "PRST", 175, 165),
    ("smith", "SMTH", 174, 162),
    ("WARDEN", "WRD_", 90, 66),
]


def build_sound(words, p):
    dirs = []
    d = Directory("sound\\SFX")
    upper = Directory("scratch")
    add_numbered(upper, ["AMB", "BOOM", "CLNK", "DOOR", "DRIP", "FIRE", "FOOT", "GLAS", "GUN",
                         "HISS", "HIT", "KNIF", "LOCK", "METL", "RAIN", "ROAR", "SPLT", "STEP",
                         "THUD", "WIND", "WHSL", "ZAP"], p["sfx_plan"], ".ACM")
    for name in apply_case(upper.names, 129, p["sfx_turns"]):
        d.add(name)
    d.add("SFX.LST")
    dirs.append(d)

    for folder, code, lines, subtitled in VOICES:
        d = Directory("sound\\Speech\\" + folder)
        for n in range(1, lines + 1):
            base = numbered(code, n, 8)
            d.add(base + ".ACM")
            d.add(base + ".LIP")
            if n <= subtitled:
                d.add(base + ".TXT")
        dirs.append(d)

    # The narrator has no face, so no lip-sync: voiced lines and text-only lines. Only the
    # four-letter codes make 34-byte rows, and all of them sort from NAR_DTH1 on.
    d = Directory("sound\\Speech\\narrator")
    voiced = ["A%d" % n for n in range(1, 31)] + ["B%d" % n for n in range(1, 31)]
    voiced += ["DTH%d" % n for n in range(1, 10)] + ["END%d" % n for n in range(1, 9)]
    voiced += ["F%d" % n for n in range(1, 7)]
    for code in voiced:
        d.add("NAR_%s.ACM" % code)
        d.add("NAR_%s.TXT" % code)
    for code in ["C%d" % n for n in range(1, 21)] + ["T%d" % n for n in range(1, 15)]:
        d.add("NAR_%s.TXT" % code)
    dirs.append(d)
    return dirs


# ---------------------------------------------------------------------------------------------
# text: subtitles, dialogue and game messages.

def build_text(words, p):
    dirs = []
    d = Directory("text\\english")
    d.add("CREDITS.TXT")
    d.add("QUOTES.TXT")
    dirs.append(d)

    d = Directory("text\\english\\cuts")
    add_numbered(d, ["INTRO", "OUTRO", "TOWER", "SIEGE", "FLOOD", "EXODUS", "DREAM"],
                 [(122, 8)], ".TXT")
    for n in range(1, 17):
        d.add("ending%02d.txt" % n)
    dirs.append(d)

    d = Directory("text\\english\\dialog")
    bases = Directory("scratch")
    add_words(bases, words, p["dialog_plan"], "")
    for base in apply_case(bases.names, 504, p["dialog_turns"]):
        d.add(base + (".msg" if base == base.lower() else ".MSG"))
    # A town's general file sorts first among the town's files, as the underscore sorts below
    # the letters; folding to upper case instead would move it behind them. These nine, the
    # stray row and pro_wall.msg before PROTO.MSG are all the pairs that folding up reverses.
    for town in ["ba", "co", "de", "fi", "ka", "mo", "pe", "ri", "to"]:
        d.add(town + "_gen.msg")
    dirs.append(d)

    d = Directory("text\\english\\game")
    for name in ["banter", "bounty", "chatter", "deeds", "end_bad", "end_good", "glossary",
                 "hints", "hud_main", "hud_map", "karma", "lore", "pro_wall", "ranks", "tutor",
                 "weather"]:
        d.add(name + ".msg")
    for name in ["CARAVAN", "CODEX", "EPITAPH", "FACTIONS", "HUD_TRADE", "JOURNAL", "LEDGER",
                 "OMENS", "PROTO", "QUIPS", "RUMORS", "SAYINGS", "TITLES", "VOWS", "WANTED"]:
        d.add(name + ".MSG")
    dirs.append(d)
    return dirs


ROOT_ROWS = ["color.pal", "font0.aaf", "FONT0.FON", "FONT1.AAF", "FONT1.FON", "FONT2.AAF",
             "FONT2.FON", "FONT3.AAF", "FONT3.FON", "FONT4.AAF", "FONT4.FON"]

# The knobs that give the whole table its counts; the folder builders above fix everything else.
PARAMS = {
    # Upper-case critter names with a lower-case extension. With the 29 speech files of the
    # Oracle voice (lower-case letters, upper-case extension) and data\Readme.Txt they are the
    # 1,233 mixed-case file names; no other name mixes cases.
    "critters_mixed": 1203,
    # Rows of 24 bytes: 5,267 prototype rows (ITEMS, TILES, WALLS and the stray row) and 59
    # backdrops, 141 world-map frames and text\english\CREDITS.TXT are 24 bytes long; these
    # seven-letter critter names and eight-letter scenery names make up the rest of 6,071.
    "critters_short": 280,
    "scenery_long": 323,
    # Bytes of text: five-letter item and script names instead of six-letter ones, one byte each.
    "items_short": 289,
    "scripts_plan": [(1000, 5), (442, 6)],
    "tiles_plan": [(3125, 6)],
    "walls_plan": [(1300, 6), (499, 7)],
    "sfx_plan": [(1361, 7)],
    "dialog_plan": [(793, 5)],
    # Neighbours that raw byte order reverses: each run of lower-case names followed by an
    # upper-case one is one such pair (228 + 216 + 129 + 20). The 43 others fall where a few
    # lower-case files meet upper-case ones elsewhere (data, palettes, premade, game messages,
    # font0.aaf, voice folders spelled in lower case) and at the stray row.
    "dialog_turns": 228,
    "tiles_turns": 216,
    "sfx_turns": 129,
    "maps_turns": 20,
    # The prototype number that was never used, so that 00001648 lands on its row.
    "scenery_gap": 417,
}


def build_table(p=PARAMS):
    words = Words(20240611)
    dirs = build_art(words, p) + build_proto(p) + build_small(words, p)
    dirs += build_sound(words, p) + build_text(words, p)
    rows = list(ROOT_ROWS)
    for d in dirs:
        rows.extend(d.path + "\\" + name for name in d.names)
    rows.sort(key=check_master_paths.key)
    rows.insert(STRAY_INDEX, STRAY_ROW)
    return rows


def keeps_the_rules(path):
    """Whether the list file at path keeps the rules of every list, which embed_path_list
    applies with the parser of `patchmaker --paths`; its message names the first problem."""
    here = os.path.dirname(os.path.abspath(__file__))
    tool = os.environ.get("PATCHMAKER_EMBED_TOOL") or os.path.join(
        here, "..", "build", "dev", "src", "catalogue", "embed_path_list")
    if not os.access(tool, os.X_OK):
        sys.stderr.write(f"{tool}: not built; run cmake --build --preset dev --target "
                         "embed_path_list, or set PATCHMAKER_EMBED_TOOL\n")
        return False
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run([tool, path, os.path.join(scratch, "master_paths.cpp")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    if result.returncode != 0:
        sys.stderr.write(result.stdout.decode("utf-8", "replace"))
    return result.returncode == 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = [a for a in sys.argv[1:] if a != "--force"]
    out_path = args[0] if args else os.path.join(here, "..", "src", "catalogue",
                                                 "master_paths.txt")
    force = "--force" in sys.argv
    rows = build_table()
    bad = check_master_paths.report(check_master_paths.check(rows), sys.stderr,
                                    only_mismatches=True)
    if bad and not force:
        sys.stderr.write("table not written: %d facts fail\n" % bad)
        return 1
    new_path = out_path + ".new"
    with open(new_path, "wb") as f:
        f.write("".join(r + "\n" for r in rows).encode("ascii"))
    if not keeps_the_rules(new_path) and not force:
        os.remove(new_path)
        sys.stderr.write("table not written: a row breaks the rules\n")
        return 1
    os.replace(new_path, out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
