"""Shared by the generators: write the generated files, or check them."""

import sys


def write_or_check(outputs, check_only):
    """Writes each (path, text); with check_only writes nothing and returns the
    first path whose file differs from its text. Returns None otherwise."""
    for path, text in outputs:
        if check_only:
            with open(path, encoding="utf-8") as f:
                if f.read() != text:
                    return path
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return None


def main(argv, usage, name, make_outputs, errors):
    """The generators' command line: no argument writes the files, "--check"
    fails when a committed file is stale. make_outputs() gives the
    (path, text) pairs and may raise one of errors for a bad description."""
    check_only = argv[1:] == ["--check"]
    if len(argv) != 1 and not check_only:
        print(usage, file=sys.stderr)
        return 2
    try:
        stale = write_or_check(make_outputs(), check_only)
        if stale:
            raise OSError(stale + " is out of date")
    except (OSError,) + tuple(errors) as error:
        print("%s: %s" % (name, error), file=sys.stderr)
        return 1
    return 0
