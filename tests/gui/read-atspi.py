#!/usr/bin/python3
# Reads the download list of a running program through AT-SPI, as a screen reader
# does: "list <name> <child count> <states>", then for each row asked
# "row <index>|<name>|<description>|<states>|<cell>;<cell>;...|<progress value>".
# Usage: read-atspi.py PID LIST-NAME FIRST-ROW ROW-COUNT
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

STATES = [("selected", Atspi.StateType.SELECTED), ("focused", Atspi.StateType.FOCUSED),
          ("expandable", Atspi.StateType.EXPANDABLE), ("expanded", Atspi.StateType.EXPANDED),
          ("showing", Atspi.StateType.SHOWING), ("manages-descendants", Atspi.StateType.MANAGES_DESCENDANTS)]


def states(node):
    held = node.get_state_set()
    return ",".join(name for name, state in STATES if held.contains(state))


def find(node, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.get_role() == Atspi.Role.TREE_TABLE and node.get_name() == name:
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), name, depth + 1)
            if found:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def main():
    pid, name, first, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        found = find(app, name)
        if not found:
            continue
        print("list %s %d %s" % (found.get_name(), found.get_child_count(), states(found)))
        for index in range(first, min(first + count, found.get_child_count())):
            row = found.get_child_at_index(index)
            cells = [row.get_child_at_index(c) for c in range(row.get_child_count())]
            value = ""
            for cell in cells:
                if cell.get_role() == Atspi.Role.PROGRESS_BAR:
                    value = "%g" % Atspi.Value.get_current_value(cell)
            print("row %d|%s|%s|%s|%s|%s" % (index, row.get_name(), row.get_description(), states(row),
                                            ";".join(c.get_name() for c in cells), value))
        return 0
    print("no list named %r in process %d" % (name, pid))
    return 1


sys.exit(main())
