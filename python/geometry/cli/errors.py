"""The command's errors: input the user can fix, reported as one line with exit status 2."""

# Exit status for input the user can fix; argparse uses the same for a bad command line.
BAD_INPUT = 2


class InputError(Exception):
    """Input the user can fix; main() prints it as one line and exits with BAD_INPUT."""


def reason(error):
    """The first line of an exception's message, for a one-line report."""
    for line in str(error).splitlines():
        if line.strip():
            return line.strip()
    return type(error).__name__


def call(function, *args, **kwargs):
    """Calls a library function; the ValueErrors it raises for the user's input become InputError.

    The library names its arguments; the one the user set on the command line is named as the
    option (``threads`` is ``--threads``).
    """
    try:
        return function(*args, **kwargs)
    except ValueError as error:
        message = reason(error)
        if message.startswith("threads"):
            detail = message[len("threads "):]
            raise InputError(f"--threads {kwargs.get('threads')}: {detail}") from None
        raise InputError(message) from None
    except MemoryError:
        raise InputError(f"{getattr(function, '__name__', 'the computation')}: out of memory; "
                         f"select fewer atoms or frames") from None


def printable(text):
    """A file name as text any terminal, log or font can show: bytes that are not UTF-8 escaped."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
