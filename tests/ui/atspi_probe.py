#!/usr/bin/python3
"""An accessibility client, as a screen reader sees the installer through AT-SPI.

  atspi_probe.py PID OUTPUT tree          the application's tree as JSON
  atspi_probe.py PID OUTPUT press NAME    performs the first action of the visible button NAME
  atspi_probe.py PID OUTPUT listen        "ready", then one JSON line per focus event

Results go to the OUTPUT file; the exit status is 0 on success, 3 when the target is missing.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402


def application(pid, deadline=20.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.05)
    return None


def described_by(node):
    """The names of the objects that describe the node (its described-by relation)."""
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_DESCRIBED_BY:
            for index in range(relation.getNTargets()):
                names.append(relation.getTarget(index).name or "")
    return names


def description(node):
    """What a screen reader reads as the node's description: its own, else its describers'."""
    return node.description or " ".join(described_by(node))


def describe(node, depth=0):
    states = node.getState()
    entry = {
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": description(node),
        "states": sorted(pyatspi.stateToString(s) for s in states.getStates()),
        "children": [],
    }
    value = node.queryValue() if "Value" in pyatspi.listInterfaces(node) else None
    if value is not None:
        entry["value"] = {"min": value.minimumValue, "max": value.maximumValue,
                          "current": value.currentValue}
    if "Action" in pyatspi.listInterfaces(node):
        action = node.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    if depth < 30:
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                entry["children"].append(describe(child, depth + 1))
    return entry


def walk(node):
    yield node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def press(app, name):
    for node in walk(app):
        if (node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name
                and node.getState().contains(pyatspi.STATE_VISIBLE)):
            return node.queryAction().doAction(0)
    return None


def listen(pid, output):
    def on_event(event):
        source = event.source
        try:
            if source.get_process_id() != pid or not event.detail1:
                return
            line = {"type": event.type, "role": source.getRoleName(), "name": source.name or "",
                    "description": description(source)}
        except Exception:  # the source went away meanwhile
            return
        output.write(json.dumps(line) + "\n")
        output.flush()

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")
    output.write("ready\n")
    output.flush()
    GLib.timeout_add_seconds(60, pyatspi.Registry.stop)
    pyatspi.Registry.start()


def main():
    pid, path, command = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    app = application(pid)
    with open(path, "w", encoding="utf-8") as output:
        if app is None:
            return 3
        if command == "tree":
            json.dump(describe(app), output)
        elif command == "press":
            done = press(app, sys.argv[4])
            output.write(json.dumps(done))
            if done is None:
                return 3
        elif command == "listen":
            listen(pid, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
