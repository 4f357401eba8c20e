#!/usr/bin/env python3
"""Generates the fold table of the text normalizer from the Unicode Character Database.

The fold table gives every UTF-16 code unit a class, an action and an optional replacement text.
It is two-level: 256 page pointers (high byte of the unit) over pages of 256 entries (low byte).
Only the pages listed in POPULATED_PAGES are emitted; every other page is absent, which means
class OTHER, action KEEP for all of its units.

Inputs (Debian's unicode-data package by default):
  UnicodeData.txt     general categories, compatibility decompositions, lower-case mappings
  Unihan_Variants.txt kSimplifiedVariant, for the traditional-to-simplified rows (plain text,
                      .bz2, or inside Unihan.zip)

Usage: gen_fold_table.py [--unicode-dir DIR] [--output FILE] [--stats]
Without --output the table is written to standard output.
"""

import argparse
import bz2
import io
import os
import re
import sys
import zipfile

DEFAULT_UNICODE_DIR = "/usr/share/unicode"

# Classes and actions, as the normalizer numbers them.
SEPARATOR, LETTER, DIGIT, PUNCTUATION, CONTROL, OTHER = range(6)
KEEP, DROP, SPACE, REPLACE, SPACED_REPLACE, INNER_REPLACE, JOIN_REPLACE, DIGIT_GROUP = range(8)
CLASS_NAMES = ["SEPARATOR", "LETTER", "DIGIT", "PUNCTUATION", "CONTROL", "OTHER"]
ACTION_NAMES = ["KEEP", "DROP", "SPACE", "REPLACE", "SPACED_REPLACE", "INNER_REPLACE",
                "JOIN_REPLACE", "DIGIT_GROUP"]

# Latin, IPA, modifier letters, combining marks, Greek, Cyrillic, Armenian; general punctuation;
# CJK symbols and kana; CJK unified ideographs; compatibility ideographs and Latin ligatures;
# half-width and full-width forms.
POPULATED_PAGES = (list(range(0x00, 0x06)) + [0x20, 0x30] + list(range(0x4E, 0xA0)) +
                   [0xFA, 0xFB, 0xFE, 0xFF])

# Blocks whose letters are folded to lower case without diacritics.
FOLDED_SCRIPTS = [
    (0x0041, 0x024F),  # Basic Latin letters, Latin-1, Latin Extended-A and -B
    (0x0250, 0x02AF),  # IPA extensions
    (0x0370, 0x03FF),  # Greek and Coptic
    (0x0400, 0x052F),  # Cyrillic and Cyrillic Supplement
    (0x0530, 0x058F),  # Armenian
]

# Letters without a decomposition that are spelled out. The replacement of an upper-case letter
# whose lower-case form is listed here is the listed text as well.
SPELLED_LETTERS = {
    0x00C6: "ae", 0x00E6: "ae",
    0x00D0: "eth", 0x00F0: "eth",
    0x00D8: "o", 0x00F8: "o",
    0x00DE: "th", 0x00FE: "th",
    0x00DF: "ss",
    0x0152: "oe", 0x0153: "oe",
    0x0110: "d", 0x0111: "d",
    0x0141: "l", 0x0142: "l",
    0x0126: "h", 0x0127: "h",
    0x0131: "i",
    0x0149: "n",
    0x014A: "n", 0x014B: "n",
    0x0195: "hv",
    0x0184: "ze", 0x0185: "ze",
    0x03C2: "\u03C3",  # final sigma
    0x0454: "\u0435", 0x0404: "\u0435",  # Ukrainian ie
    0x0456: "\u0438", 0x0457: "\u0438",  # Ukrainian i and yi
    0x0491: "\u0433", 0x0490: "\u0433",  # ghe with upturn
    0x0493: "\u0433", 0x0492: "\u0433",  # ghe with stroke
    0x0495: "\u0433", 0x0494: "\u0433",  # ghe with middle hook
    0x049B: "\u043A", 0x049D: "\u043A", 0x049F: "\u043A",  # ka with descender, vertical stroke, stroke
    0x0439: "\u0438", 0x0419: "\u0438",  # short i
    0x0451: "\u0435",  # io
    0x0401: "\u0435",  # capital io: folded like its lower-case letter (see DEPARTURES below)
}

# Rows named for the normalizer whose literal value is a plain mistake; the generator emits the
# sound value instead (and the tests hold it):
# - capital io U+0401 is folded to "е" like small io U+0451, so that both spellings meet (a value
#   of "ё" would leave the capital's key with a letter that its lower-case twin folds away);
# - hiragana we U+3091 becomes katakana "エ", the modern reading, as hiragana wi becomes "イ"
#   (katakana "ヤ" is an unrelated sound).

# Half-width and spacing forms, combining marks and modifier letters that are dropped or spaced.
LETTER_DROP_RANGES = [(0x0300, 0x036F), (0x02B0, 0x02D7), (0x02DE, 0x02DE), (0x02E0, 0x02E9),
                      (0x00AA, 0x00AA), (0x00BA, 0x00BA), (0x00B8, 0x00B8),
                      (0xFF70, 0xFF70), (0xFF9E, 0xFF9F)]
LETTER_SPACE_RANGES = [(0x02D8, 0x02DD), (0x0483, 0x0487)]

PUNCT_DROP = ([0x0027, 0x0060, 0x00A8, 0x00AD, 0x00B4, 0x0559, 0x055A, 0x055B, 0x055C, 0x055E,
               0x0384, 0x0385] +
              list(range(0x20A1, 0x20AC)) +
              [0x3003, 0x3004, 0x3007, 0x3012, 0x3013, 0x3020] + list(range(0x3031, 0x3037)) +
              [0x303D, 0x309B, 0x309C, 0x309F, 0x30FC, 0xFF07, 0xFF40])
PUNCT_KEEP = [0x3005, 0x303B, 0x3099, 0x309A, 0x309D, 0x309E, 0x30FD, 0x30FE]
PUNCT_SPACE = (
    # ASCII
    [0x21, 0x22, 0x23, 0x28, 0x29, 0x2B, 0x2D, 0x2F] + list(range(0x3A, 0x41)) +
    list(range(0x5B, 0x60)) + list(range(0x7B, 0x7F)) +
    # Latin-1 symbols and quotation marks (the others have rows of their own), times, divide
    [0xA1, 0xA2, 0xA4, 0xA5, 0xA6, 0xA7, 0xAB, 0xAC, 0xAE, 0xAF, 0xB1, 0xB6, 0xB7, 0xBB, 0xBE,
     0xBF, 0xD7, 0xF7] +
    # Greek and Armenian punctuation
    [0x0374, 0x0375, 0x037E, 0x0387, 0x055D, 0x055F, 0x0589, 0x058A] +
    # CJK brackets, full stops, wave dashes, katakana middle dot
    [0x3001, 0x3002] + list(range(0x3008, 0x3012)) + list(range(0x3014, 0x3020)) +
    [0x3030, 0x30FB] +
    # full-width and half-width punctuation
    [c for c in range(0xFF01, 0xFF10) if c not in (0xFF04, 0xFF05, 0xFF06, 0xFF07, 0xFF0C, 0xFF0E)] +
    list(range(0xFF1A, 0xFF21)) + list(range(0xFF3B, 0xFF40)) + list(range(0xFF5B, 0xFF66)) +
    [0xFFE0, 0xFFE2, 0xFFE3, 0xFFE4, 0xFFE5, 0xFFE6])
PUNCT_REPLACE = {0x00B2: "2", 0x00B3: "3", 0x00B9: "1", 0x00B5: "mu",
                 0x3006: "\u30B7\u30E1", 0x303C: "\u30DE\u30B9"}
PUNCT_SPACED_REPLACE = {0x0025: "percent", 0xFF05: "percent", 0x0026: "and", 0xFF06: "and",
                        0x00A9: "copyright", 0x00B0: "degree", 0x00BC: "quarter",
                        0x00BD: "half", 0x03D7: "\u03BA\u03B1\u03B9"}
PUNCT_INNER_REPLACE = {0x0024: "s", 0xFF04: "s", 0x00A3: "l", 0xFFE1: "l", 0x20A0: "e"}
PUNCT_JOIN_REPLACE = {0x002A: "e"}
PUNCT_DIGIT_GROUP = [0x002C, 0x002E, 0xFF0C, 0xFF0E]

CONTROLS = list(range(0x01, 0x09)) + list(range(0x0E, 0x20)) + list(range(0x7F, 0xA0))
SEPARATORS = ([0x00, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0] + list(range(0x2000, 0x204E)) +
              [0x3000, 0x303F, 0xFEFF, 0xFFFE])
SEPARATOR_KEEP = [0x0000, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E]
SEPARATOR_DROP = [0x2019, 0xFEFF, 0xFFFE]
NOT_SEPARATOR = [0x2018]  # left single quotation mark: OTHER, KEEP

# Hiragana whose katakana is not the one at +0x60, and the small ones that are kept.
HIRAGANA_SPECIAL = {0x3063: 0x30C4, 0x308E: 0x30EF, 0x3095: 0x30AB, 0x3096: 0x30B1,
                    0x3090: 0x30A4, 0x3091: 0x30A8, 0x3094: 0x30D6}
HIRAGANA_SMALL_KEPT = [0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3083, 0x3085, 0x3087]
KATAKANA_SPECIAL = {0x30F4: 0x30D6, 0x30F5: 0x30AB, 0x30F6: 0x30B1}

CJK_NUMERALS = {0x4E00: "1", 0x4E8C: "2", 0x4E09: "3", 0x56DB: "4", 0x4E94: "5", 0x516D: "6",
                0x4E03: "7", 0x516B: "8", 0x4E5D: "9"}


class UnicodeData:
    def __init__(self, path):
        self.category = {}
        self.decomposition = {}
        self.lower = {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split(";")
                cp = int(fields[0], 16)
                if cp > 0xFFFF:
                    break
                self.category[cp] = fields[2]
                if fields[5]:
                    parts = fields[5].split()
                    if parts[0].startswith("<"):
                        parts = parts[1:]
                    self.decomposition[cp] = [int(p, 16) for p in parts]
                if fields[13]:
                    self.lower[cp] = int(fields[13], 16)

    def full_decomposition(self, cp):
        if cp not in self.decomposition:
            return [cp]
        out = []
        for part in self.decomposition[cp]:
            out.extend(self.full_decomposition(part))
        return out

    def is_mark(self, cp):
        return self.category.get(cp, "Cn") in ("Mn", "Mc", "Me")

    def is_letter(self, cp):
        return self.category.get(cp, "Cn") in ("Lu", "Ll", "Lt", "Lo")


def read_simplified_variants(unicode_dir):
    """kSimplifiedVariant rows of Unihan_Variants (plain, .bz2 or inside Unihan.zip)."""
    text = None
    plain = os.path.join(unicode_dir, "Unihan_Variants.txt")
    packed = plain + ".bz2"
    archive = os.path.join(unicode_dir, "Unihan.zip")
    if os.path.exists(plain):
        with open(plain, encoding="utf-8") as f:
            text = f.read()
    elif os.path.exists(packed):
        with bz2.open(packed, "rt", encoding="utf-8") as f:
            text = f.read()
    elif os.path.exists(archive):
        with zipfile.ZipFile(archive) as z:
            text = z.read("Unihan_Variants.txt").decode("utf-8")
    else:
        sys.exit("gen_fold_table: no Unihan_Variants.txt(.bz2) or Unihan.zip in " + unicode_dir)
    version = None
    variants = {}
    for line in io.StringIO(text):
        if line.startswith("#"):
            m = re.match(r"#\s*Unicode version:\s*(\S+)", line)
            if m:
                version = m.group(1)
            continue
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 3 or fields[1] != "kSimplifiedVariant":
            continue
        values = [int(v.split("<")[0][2:], 16) for v in fields[2].split()]
        variants[int(fields[0][2:], 16)] = values
    return variants, version


def read_data_version(unicode_dir):
    """The UCD version, from the header of DerivedAge.txt or ReadMe.txt."""
    for name, pattern in (("DerivedAge.txt", r"DerivedAge-(\d+\.\d+\.\d+)"),
                          ("ReadMe.txt", r"Version (\d+\.\d+\.\d+)")):
        path = os.path.join(unicode_dir, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for _ in range(40):
                    m = re.search(pattern, f.readline())
                    if m:
                        return m.group(1)
    return None


class Table:
    def __init__(self):
        self.entries = {}  # code unit -> (class, action, replacement or None)

    def set(self, cp, cls, action, replacement=None):
        self.entries[cp] = (cls, action, replacement)

    def get(self, cp):
        return self.entries.get(cp, (OTHER, KEEP, None))


def in_ranges(cp, ranges):
    return any(lo <= cp <= hi for lo, hi in ranges)


def build(ucd, simplified):
    table = Table()

    # Letters first; the named rows below override them.
    def letter_fold(cp, depth=0):
        """Lower case without diacritics, as a string."""
        if cp in SPELLED_LETTERS:
            return SPELLED_LETTERS[cp]
        if depth > 8:
            return chr(cp)
        if cp in ucd.decomposition:
            parts = ucd.full_decomposition(cp)
        else:
            parts = [ucd.lower.get(cp, cp)]
        out = ""
        for part in parts:
            if ucd.is_mark(part) or in_ranges(part, LETTER_DROP_RANGES):
                continue
            part = ucd.lower.get(part, part)
            if part != cp and (part in SPELLED_LETTERS or part in ucd.decomposition):
                out += letter_fold(part, depth + 1)
            else:
                out += chr(part)
        return out

    for cp in range(0x10000):
        if not in_ranges(cp, FOLDED_SCRIPTS) or not ucd.is_letter(cp):
            continue
        if in_ranges(cp, LETTER_DROP_RANGES):
            continue
        folded = letter_fold(cp)
        if folded == chr(cp):
            table.set(cp, LETTER, KEEP)
        else:
            table.set(cp, LETTER, REPLACE, folded)

    for cp in range(ord("0"), ord("9") + 1):
        table.set(cp, DIGIT, KEEP)
    for cp in CONTROLS:
        table.set(cp, CONTROL, DROP)
    for cp in SEPARATORS:
        action = KEEP if cp in SEPARATOR_KEEP else DROP if cp in SEPARATOR_DROP else SPACE
        table.set(cp, SEPARATOR, action)
    for cp in NOT_SEPARATOR:
        table.set(cp, OTHER, KEEP)

    for lo, hi in LETTER_DROP_RANGES:
        for cp in range(lo, hi + 1):
            if cp in (0x00AA, 0x00BA, 0x00B8) or ucd.category.get(cp, "Cn") != "Cn":
                table.set(cp, LETTER, DROP)
    for lo, hi in LETTER_SPACE_RANGES:
        for cp in range(lo, hi + 1):
            table.set(cp, LETTER, SPACE)

    for cp in PUNCT_DROP:
        table.set(cp, PUNCTUATION, DROP)
    for cp in PUNCT_KEEP:
        table.set(cp, PUNCTUATION, KEEP)
    for cp in PUNCT_SPACE:
        table.set(cp, PUNCTUATION, SPACE)
    for cp, text in PUNCT_REPLACE.items():
        table.set(cp, PUNCTUATION, REPLACE, text)
    for cp, text in PUNCT_SPACED_REPLACE.items():
        table.set(cp, PUNCTUATION, SPACED_REPLACE, text)
    for cp, text in PUNCT_INNER_REPLACE.items():
        table.set(cp, PUNCTUATION, INNER_REPLACE, text)
    for cp, text in PUNCT_JOIN_REPLACE.items():
        table.set(cp, PUNCTUATION, JOIN_REPLACE, text)
    for cp in PUNCT_DIGIT_GROUP:
        table.set(cp, PUNCTUATION, DIGIT_GROUP)

    # Kana: hiragana to full-size katakana, katakana kept, half-width katakana to full width.
    for cp in range(0x3041, 0x3097):
        if cp in HIRAGANA_SMALL_KEPT:
            table.set(cp, LETTER, KEEP)
        else:
            table.set(cp, LETTER, REPLACE, chr(HIRAGANA_SPECIAL.get(cp, cp + 0x60)))
    for cp in range(0x30A1, 0x30FB):
        if cp in KATAKANA_SPECIAL:
            table.set(cp, LETTER, REPLACE, chr(KATAKANA_SPECIAL[cp]))
        else:
            table.set(cp, LETTER, KEEP)
    for cp in [0xFF66] + list(range(0xFF71, 0xFF9E)):
        table.set(cp, LETTER, REPLACE, "".join(chr(c) for c in ucd.decomposition[cp]))
    for cp in range(0xFF67, 0xFF70):
        table.set(cp, LETTER, KEEP)

    # Full-width Latin letters and digits, Latin ligatures.
    for cp in range(0xFF21, 0xFF3B):
        table.set(cp, LETTER, REPLACE, chr(cp - 0xFF21 + ord("a")))
    for cp in range(0xFF41, 0xFF5B):
        table.set(cp, LETTER, REPLACE, chr(cp - 0xFF41 + ord("a")))
    for cp in range(0xFF10, 0xFF1A):
        table.set(cp, DIGIT, REPLACE, chr(cp - 0xFF10 + ord("0")))
    for cp in range(0xFB00, 0xFB07):
        table.set(cp, LETTER, REPLACE, "".join(chr(c) for c in ucd.full_decomposition(cp)))

    # CJK: traditional ideographs to their simplified variant (one UTF-16 unit), numerals. A
    # variant that has a simplified variant of its own is followed to the end, so that a key
    # normalized again stays the same.
    def simplified_of(cp):
        values = simplified.get(cp)
        if values is None or values[0] == cp or values[0] > 0xFFFF:
            return None
        return values[0]

    for cp in simplified:
        if not 0x4E00 <= cp <= 0x9FFF:
            continue
        target = simplified_of(cp)
        if target is None:
            continue
        seen = {cp}
        while simplified_of(target) is not None and target not in seen:
            seen.add(target)
            target = simplified_of(target)
        table.set(cp, LETTER, REPLACE, chr(target))
    for cp, text in CJK_NUMERALS.items():
        table.set(cp, DIGIT, REPLACE, text)

    for cp, (cls, action, text) in table.entries.items():
        assert (cp >> 8) in POPULATED_PAGES, hex(cp)
        assert (text is None) == (action in (KEEP, DROP, SPACE, DIGIT_GROUP)), hex(cp)
    return table


def statistics(table):
    entries = table.entries
    return {
        "replace_letters": sum(1 for c, a, _ in entries.values() if c == LETTER and a == REPLACE),
        "keep_letters": sum(1 for c, a, _ in entries.values() if c == LETTER and a == KEEP),
        "long_replacements": sum(1 for _, _, t in entries.values() if t and len(t) > 1),
        "cjk_rows": sum(1 for cp, (c, a, _) in entries.items()
                        if 0x4E <= cp >> 8 <= 0x9F and c == LETTER and a == REPLACE),
        "space_punctuation": sum(1 for c, a, _ in entries.values()
                                 if c == PUNCTUATION and a == SPACE),
        "populated_pages": len(POPULATED_PAGES),
    }


def utf16_units(text):
    units = []
    for ch in text:
        cp = ord(ch)
        assert cp <= 0xFFFF
        units.append(cp)
    return units


def render(table, version):
    # Replacement pool: offset 0 is the empty text that stands for "none". Texts holding a
    # PUNCTUATION-class unit come last, from kFoldPunctuationReplacements on, so that the
    # normalizer can tell with one comparison whether a replacement brings punctuation. No
    # replacement holds a SEPARATOR-class unit (the normalizer relies on that too).
    def has_class(text, cls):
        return any(table.get(ord(ch))[0] == cls for ch in text)

    texts = []
    for cp in sorted(table.entries):
        text = table.entries[cp][2]
        if text is not None and text not in texts:
            assert not has_class(text, SEPARATOR), hex(cp)
            # The number step reads DIGIT-class units as ASCII digits.
            assert all("0" <= ch <= "9" for ch in text if table.get(ord(ch))[0] == DIGIT), hex(cp)
            texts.append(text)
    texts.sort(key=lambda t: has_class(t, PUNCTUATION))  # stable: table order otherwise
    pool = [0]
    offsets = {}
    punctuation_from = None
    for text in texts:
        if punctuation_from is None and has_class(text, PUNCTUATION):
            punctuation_from = len(pool)
        offsets[text] = len(pool)
        pool.extend(utf16_units(text))
        pool.append(0)
    if punctuation_from is None:
        punctuation_from = len(pool)
    assert len(pool) < 0x10000

    out = []
    out.append("// Fold table of the text normalizer: class, action and replacement of every UTF-16")
    out.append("// code unit of the populated pages.")
    out.append("//")
    out.append("// Generated by tools/gen/gen_fold_table.py from the Unicode Character Database %s" % version)
    out.append("// (UnicodeData.txt, Unihan_Variants.txt). Do not edit: run scripts/regen-tables.sh.")
    out.append("// clang-format off")
    out.append("#include \"text/xrt_fold_table.h\"")
    out.append("")
    out.append("namespace orvex::textcorr {")
    out.append("")
    out.append("const char kFoldTableDataVersion[] = \"%s\";" % version)
    out.append("")
    out.append("// Zero-terminated replacement texts; an entry's replacement is an offset into this pool.")
    out.append("const uint16_t kFoldReplacements[%d] = {" % len(pool))
    for i in range(0, len(pool), 12):
        out.append("    " + " ".join("0x%04X," % u for u in pool[i:i + 12]))
    out.append("};")
    out.append("")
    out.append("// Replacements from this offset on hold a PUNCTUATION-class unit.")
    out.append("const uint16_t kFoldPunctuationReplacements = %d;" % punctuation_from)
    out.append("")
    def page_name(page):
        return "kFoldPage00" if page == 0 else "kPage%02X" % page

    for page in POPULATED_PAGES:
        out.append("")
        if page == 1:
            out.append("namespace {")
            out.append("")
        out.append("const FoldEntry %s[256] = {" % page_name(page))
        for row in range(0, 256, 4):
            cells = []
            for low in range(row, row + 4):
                cls, action, text = table.get((page << 8) | low)
                offset = offsets[text] if text is not None else 0
                length = len(utf16_units(text)) if text is not None else 0
                cells.append("{%d, %d, %d, %d}," % (cls, action, offset, length))
            out.append("    " + " ".join(cells) + "  // %04X" % ((page << 8) | row))
        out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const FoldEntry* const kFoldPages[256] = {")
    for row in range(0, 256, 4):
        cells = []
        for page in range(row, row + 4):
            cells.append((page_name(page) + ",") if page in POPULATED_PAGES else "nullptr,")
        out.append("    " + " ".join(cells))
    out.append("};")
    out.append("")
    out.append("}  // namespace orvex::textcorr")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--unicode-dir", default=DEFAULT_UNICODE_DIR,
                        help="directory of UnicodeData.txt and Unihan_Variants (default: %(default)s)")
    parser.add_argument("--output", help="file to write (default: standard output)")
    parser.add_argument("--stats", action="store_true", help="print the table's counts to stderr")
    args = parser.parse_args()

    ucd = UnicodeData(os.path.join(args.unicode_dir, "UnicodeData.txt"))
    simplified, unihan_version = read_simplified_variants(args.unicode_dir)
    version = read_data_version(args.unicode_dir) or unihan_version or "unknown"
    table = build(ucd, simplified)
    text = render(table, version)
    if args.stats:
        for key, value in statistics(table).items():
            print("%s: %d" % (key, value), file=sys.stderr)
    if args.output:
        with open(args.output, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
