#!/usr/bin/env python3
"""Enrols cards from a CSV file into a terminal's card memory, then walks the
memory to verify that every card is there.

    enrol.py --port /dev/ttyUSB0 --terminal 1 cards.csv

cards.csv: a header line with the entry's field names (any of FLG, TYP, CDA,
PIN, GIS, MES, ANS, ORS, MIS, SES, REV, CRD; CDA is required) and a row a card.
Exit status: 0 when every card is in memory afterwards, 1 otherwise.
"""
import argparse
import csv
import dataclasses
import sys

import px3700


def read_cards(path):
    names = [f.name for f in dataclasses.fields(px3700.Card)]
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            unknown = set(row) - set(names)
            if unknown:
                raise SystemExit(f"{path}: unknown columns {sorted(unknown)}")
            values = {n: int(row.get(n) or 0) for n in names}
            yield px3700.Card(**values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", required=True)
    parser.add_argument("--terminal", type=int, default=1)
    parser.add_argument("csv")
    args = parser.parse_args()
    cards = list(read_cards(args.csv))
    refused = 0
    with px3700.Line(args.port) as line:
        for card in cards:
            try:
                line.add_card(args.terminal, card)
            except px3700.Refused as e:
                refused += 1
                print(f"card {card.CDA}: refused by the terminal (reason {e.reason})",
                      file=sys.stderr)
        held = {c.CDA for c in line.cards(args.terminal)}
    missing = [c.CDA for c in cards if c.CDA not in held]
    print(f"{len(cards)} cards read, {len(cards) - refused} added, {refused} refused, "
          f"{len(missing)} missing after the walk")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
