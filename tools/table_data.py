"""Reading the plain-text code tables shared by the table generators."""

import os


def load(directory, name):
    """The data lines of table `name`, each split into its fields."""
    rows = []
    with open(os.path.join(directory, name + ".txt")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                rows.append(line.split())
    return rows


def bits(code):
    """A code written as a bit string, as (value, length)."""
    if not code or set(code) - {"0", "1"}:
        raise SystemExit("not a bit string: %r" % code)
    return int(code, 2), len(code)
