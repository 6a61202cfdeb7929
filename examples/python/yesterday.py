#!/usr/bin/env python3
"""Prints the transits a site's store received yesterday (or on --day), as CSV,
oldest first: the nightly report of a site.

    yesterday.py --store /var/lib/px3700/px3700.db
    yesterday.py --store 'postgresql:///px3700?host=/run/postgresql' --day 2026-12-20

The day is the host's local day. Exit status 0, or 3 when the store cannot be
opened (with why, never a password).
"""
import argparse
import csv
import sys
from datetime import date, datetime, time, timedelta

import px3700
from px3700.store import Store


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--store", required=True)
    parser.add_argument("--day", type=date.fromisoformat,
                        default=date.today() - timedelta(days=1))
    args = parser.parse_args()
    start = datetime.combine(args.day, time()).astimezone()  # local midnight, aware
    end = datetime.combine(args.day + timedelta(days=1), time()).astimezone()
    try:
        with Store(args.store, read_only=True) as store:
            rows = store.transits(since=start, until=end)
    except px3700.StoreFailed as e:
        print(f"yesterday.py: {e}", file=sys.stderr)
        return 3
    out = csv.writer(sys.stdout)
    out.writerow(["received", "host", "line", "terminal", "card", "direction", "possible_repeat"])
    for t in rows:
        out.writerow([t.received.astimezone().isoformat(timespec="seconds"), t.host, t.line,
                      t.terminal, t.CDT, t.O, t.possible_repeat])
    return 0


if __name__ == "__main__":
    sys.exit(main())
