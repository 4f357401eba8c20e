#!/usr/bin/env python3
"""Scores orvex identify --json answers against the truth of a synthetic library listing.

    score_listing.py LIBRARY.jsonl ANSWERS.jsonl

An answer is right when it names the true track (its TUI). Prints the totals and, per kind of mess, how many files were right, wrong or not
found.
"""
import json
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    truth = {}
    with open(sys.argv[1], encoding="utf-8") as listing:
        for line in listing:
            entry = json.loads(line)
            truth[entry["path"]] = entry.get("truth", {})
    totals = {"right": 0, "wrong": 0, "not_found": 0, "error": 0}
    kinds = {}
    with open(sys.argv[2], encoding="utf-8") as answers:
        for line in answers:
            answer = json.loads(line)
            t = truth.get(answer["path"])
            if t is None:
                continue
            if answer["status"] == "identified":
                right = answer["track"]["tui"] == t["tui"]
                outcome = "right" if right else "wrong"
            else:
                outcome = "not_found" if answer["status"] == "not_found" else "error"
            totals[outcome] += 1
            for kind in t.get("noise", []) or ["clean"]:
                kinds.setdefault(kind, {"right": 0, "wrong": 0, "not_found": 0, "error": 0})
                kinds[kind][outcome] += 1
    files = sum(totals.values())
    print(f"files {files}: right {totals['right']} ({100.0 * totals['right'] / max(files, 1):.2f} %),"
          f" wrong {totals['wrong']}, not found {totals['not_found']}, errors {totals['error']}")
    for kind in sorted(kinds):
        k = kinds[kind]
        n = sum(k.values())
        print(f"  {kind:16} {n:7}: right {k['right']} ({100.0 * k['right'] / n:.1f} %),"
              f" wrong {k['wrong']}, not found {k['not_found']}")


if __name__ == "__main__":
    main()
