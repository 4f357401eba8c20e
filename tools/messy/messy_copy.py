#!/usr/bin/python3
"""Messy copies of a tagged music collection, and the accuracy of answers about them.

  messy_copy.py make SOURCE OUT --seed N   copy SOURCE's audio into OUT/library the way a user's
                                           library holds it, with the truth in OUT/truth.json
  messy_copy.py score TRUTH ANSWERS        compare `orvex identify --json` lines with the truth:
                                           a table per kind of mess; --verdicts FILE writes the
                                           verdict of every file as JSON

Every file gets one kind of mess, in turn from a shuffled list, so that each kind appears:
  intact    copied as it is, under "Artist/Album/NN Title.ext"
  stripped  all tags removed, file name kept
  renamed   all tags removed, renamed and moved to another folder
  swapped   album and title tags swapped
  mp3       re-encoded to MP3 (sox and lame), tags kept
  typos     typing mistakes in title, album and artist

The same seed gives the same copy. Needs Debian's python3-mutagen, sox and lame.
"""

import argparse
import concurrent.futures
import json
import os
import random
import shutil
import subprocess
import sys

import mutagen

KINDS = ["intact", "stripped", "renamed", "swapped", "mp3", "typos"]
AUDIO = (".ogg", ".oga", ".flac", ".mp3", ".wav", ".opus", ".m4a")


def first(tags, key):
    values = tags.get(key) if tags is not None else None
    return str(values[0]) if values else ""


def number(text):
    digits = ""
    for c in text:
        if not c.isdigit():
            break
        digits += c
    return int(digits) if digits else 0


def read_truth(path):
    audio = mutagen.File(path, easy=True)
    tags = audio.tags if audio is not None else None
    return {
        "title": first(tags, "title"),
        "artist": first(tags, "artist"),
        "album": first(tags, "album"),
        "albumartist": first(tags, "albumartist"),
        "track": number(first(tags, "tracknumber")),
        "disc": number(first(tags, "discnumber")),
    }


def safe_name(text):
    kept = "".join(c if c.isalnum() or c in " -_.,'()" else "_" for c in text).strip()
    return kept or "unknown"


def typo(rng, text):
    """One or two typing mistakes: a letter dropped, doubled or swapped with its neighbour."""
    letters = [i for i, c in enumerate(text) if c.isalpha()]
    for _ in range(rng.choice([1, 2])):
        if len(text) < 4 or not letters:
            break
        i = rng.choice(letters[:-1] or letters)
        kind = rng.choice(["drop", "double", "swap"])
        if kind == "drop":
            text = text[:i] + text[i + 1:]
        elif kind == "double":
            text = text[:i] + text[i] + text[i:]
        elif i + 1 < len(text):
            text = text[:i] + text[i + 1] + text[i] + text[i + 2:]
        letters = [j for j, c in enumerate(text) if c.isalpha()]
    return text


def write_tags(path, values):
    """Replaces every tag of path with values (a dict of easy tag names); None strips them."""
    audio = mutagen.File(path, easy=True)
    if audio is None:
        return
    if audio.tags is not None:
        audio.delete()
        audio = mutagen.File(path, easy=True)
    if not values:
        return
    if audio.tags is None:
        audio.add_tags()
    for key, value in values.items():
        if value:
            audio.tags[key] = [str(value)]
    audio.save()


def reencode_mp3(source, target):
    decode = subprocess.Popen(["sox", "-q", source, "-t", "wav", "-"], stdout=subprocess.PIPE)
    subprocess.run(["lame", "--quiet", "-V", "5", "-", target], stdin=decode.stdout, check=True)
    decode.stdout.close()
    if decode.wait() != 0:
        raise RuntimeError("sox could not read " + source)


def make(args):
    rng = random.Random(args.seed)
    sources = []
    for root, _, names in os.walk(args.source):
        for name in names:
            if name.lower().endswith(AUDIO):
                sources.append(os.path.join(root, name))
    sources.sort()
    if not sources:
        sys.exit("messy_copy: no audio under " + args.source)
    library = os.path.join(args.out, "library")
    if os.path.exists(library):
        shutil.rmtree(library)
    os.makedirs(library)
    kinds = list(args.kinds.split(",")) if args.kinds else list(KINDS)
    for kind in kinds:
        if kind not in KINDS:
            sys.exit("messy_copy: unknown kind " + kind)
    order = []
    while len(order) < len(sources):
        batch = kinds[:]
        rng.shuffle(batch)
        order.extend(batch)
    files = []
    jobs = []
    for index, source in enumerate(sources):
        kind = order[index]
        truth = read_truth(source)
        ext = os.path.splitext(source)[1].lower()
        artist = truth["albumartist"] or truth["artist"]
        folder = os.path.join(safe_name(artist), safe_name(truth["album"]))
        name = "%02d %s" % (truth["track"], safe_name(truth["title"]))
        values = {
            "title": truth["title"],
            "artist": truth["artist"],
            "album": truth["album"],
            "albumartist": truth["albumartist"],
            "tracknumber": truth["track"] or "",
            "discnumber": truth["disc"] or "",
        }
        if kind in ("stripped", "renamed"):
            values = None
        if kind == "renamed":
            folder = os.path.join("misc", "%02d" % rng.randrange(100))
            name = "track_%04d" % rng.randrange(10000)
        if kind == "swapped":
            values["title"], values["album"] = values["album"], values["title"]
        if kind == "typos":
            for key in ("title", "album", "artist"):
                values[key] = typo(rng, values[key])
        if kind == "mp3":
            ext = ".mp3"
        relative = os.path.join(folder, name + ext)
        while any(f["path"] == relative for f in files):
            relative = os.path.join(folder, name + "_%d" % len(files) + ext)
        files.append(dict(truth, path=relative, kind=kind, source=os.path.abspath(source)))
        jobs.append((source, os.path.join(library, relative), kind, values))

    def copy(job):
        source, target, kind, values = job
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if kind == "mp3":
            reencode_mp3(source, target)
        else:
            shutil.copyfile(source, target)
        write_tags(target, values)

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        list(pool.map(copy, jobs))
    with open(os.path.join(args.out, "truth.json"), "w", encoding="utf-8") as out:
        json.dump({"seed": args.seed, "library": "library", "files": files}, out, indent=1)
    print("messy copy: %d files in %s" % (len(files), library))


def fold(text):
    return " ".join(str(text).lower().split())


def verdict(truth, answer):
    """correct, wrong, not_found or error for one file."""
    if answer is None or answer.get("status") == "not_found":
        return "not_found"
    if answer.get("status") == "error":
        return "error"
    album = answer.get("album", {})
    track = answer.get("track", {})
    # Source files without an album tag or a track number are catalogued under what the
    # catalogue makes of them: such a file is judged by what its tags did say.
    if truth["album"] and fold(album.get("title", "")) != fold(truth["album"]):
        return "wrong"
    if truth["track"] and track.get("number") != truth["track"]:
        return "wrong"
    if not truth["track"] and truth["title"] and fold(track.get("title", "")) != fold(truth["title"]):
        return "wrong"
    if truth["disc"] and album.get("disc") and album["disc"] != truth["disc"]:
        return "wrong"
    return "correct"


def score(args):
    with open(args.truth, encoding="utf-8") as f:
        truth = json.load(f)
    base = os.path.join(os.path.dirname(os.path.abspath(args.truth)), truth["library"])
    answers = {}
    with open(args.answers, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                answer = json.loads(line)
                answers[os.path.realpath(answer["path"])] = answer
    rows = {}
    verdicts = []
    for item in truth["files"]:
        answer = answers.get(os.path.realpath(os.path.join(base, item["path"])))
        v = verdict(item, answer)
        verdicts.append({"path": item["path"], "kind": item["kind"], "verdict": v})
        row = rows.setdefault(item["kind"], {"files": 0, "correct": 0, "wrong": 0,
                                             "not_found": 0, "error": 0})
        row["files"] += 1
        row[v] += 1
    print("%-10s %6s %10s %8s %10s %7s" % ("mess", "files", "correct", "wrong", "not found",
                                           "errors"))
    total = {"files": 0, "correct": 0, "wrong": 0, "not_found": 0, "error": 0}
    for kind in KINDS:
        if kind in rows:
            r = rows[kind]
            for k in total:
                total[k] += r[k]
            print("%-10s %6d %10d %8d %10d %7d" % (kind, r["files"], r["correct"], r["wrong"],
                                                   r["not_found"], r["error"]))
    print("%-10s %6d %10d %8d %10d %7d" % ("all", total["files"], total["correct"],
                                           total["wrong"], total["not_found"], total["error"]))
    if args.verdicts:
        with open(args.verdicts, "w", encoding="utf-8") as out:
            json.dump(verdicts, out, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make", help="make a messy copy")
    m.add_argument("source")
    m.add_argument("out")
    m.add_argument("--seed", type=int, default=1)
    m.add_argument("--kinds", help="comma-separated kinds of mess (default: all)")
    s = sub.add_parser("score", help="score orvex identify --json answers against the truth")
    s.add_argument("truth")
    s.add_argument("answers")
    s.add_argument("--verdicts", help="write each file's verdict to this JSON file")
    args = parser.parse_args()
    if args.command == "make":
        make(args)
    else:
        score(args)


if __name__ == "__main__":
    main()
