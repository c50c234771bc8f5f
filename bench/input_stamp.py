"""What the bench's input generators share: a stamp file in each output folder that says what
the folder was made from, so that bench/run.sh makes an input again only when it is out of date
(each generator's --check)."""

import os


def is_current(out, stamp):
    """Whether OUT/stamp holds exactly `stamp`."""
    try:
        with open(os.path.join(out, "stamp")) as f:
            return f.read() == stamp
    except OSError:
        return False


def write(out, stamp):
    """Writes `stamp` to OUT/stamp, last, once the folder is complete."""
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write(stamp)
