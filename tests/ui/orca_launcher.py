#!/usr/bin/python3
"""Starts Debian's Orca screen reader for a test session (arguments as orca's own).

Three things differ from /usr/bin/orca: other Orca processes of the same user (screen readers
of other test sessions on the machine) do not stop it, its watchdog gives a loaded machine a
minute instead of ten seconds before it declares itself hung, and every line of its debug log
is written at once, so that a test can follow what it says while it runs.
"""
import importlib.machinery
import importlib.util
import sys

loader = importlib.machinery.SourceFileLoader("orca_launcher", "/usr/bin/orca")
spec = importlib.util.spec_from_loader("orca_launcher", loader)
launcher = importlib.util.module_from_spec(spec)
loader.exec_module(launcher)
launcher.otherOrcas = lambda: []

from orca import debug, settings  # noqa: E402

settings.timeoutTime = 60
_println = debug.println


def println(*args, **kwargs):
    _println(*args, **kwargs)
    if debug.debugFile:
        debug.debugFile.flush()


debug.println = println
sys.exit(launcher.main())
