"""Shared by the generators: write the generated files, or check them."""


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
