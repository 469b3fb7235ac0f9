#!/usr/bin/python3
# The download list of a running program through AT-SPI's table, table-cell and
# selection interfaces, and the events a screen reader listens to, as Orca uses them.
# Usage: atspi-table.py COMMAND PID LIST-NAME [ARGS]
#   table                 "table <rows> <columns>", "header <column> <name>|<description>",
#                         "cell <row> <column> <name>|<row>,<column>|<header>|<table role>" for rows 0-2,
#                         "selected <rows>" and "selection <count> <name of the selected row>"
#   select ROW            selects the row through AtkSelection, then prints "selected ..." as above;
#                         "deselect" clears the selection the same way
#   events COUNT          listens for focus and selection events, prints "ready" once listening,
#                         then one "event <type> <detail1> <name>" line per event of the program
#                         (for active-descendant-changed: the row's index and name), until COUNT
#                         active descendants were told and focused (or 60 s)
#   hold ROW GO           holds the row's object, prints "held <name>", waits for the file GO,
#                         then asks the object again: "after <name>|<defunct or not>"
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib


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
    except GLib.Error:
        return None
    return None


def the_list(pid, name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            found = find(app, name)
            if found:
                return found
    return None


def say(text):
    print(text)
    sys.stdout.flush()


def print_selection(table):
    rows = Atspi.Table.get_selected_rows(table)
    say("selected %s" % ",".join(str(row) for row in rows))
    count = Atspi.Selection.get_n_selected_children(table)
    chosen = Atspi.Selection.get_selected_child(table, 0) if count > 0 else None
    say("selection %d %s" % (count, chosen.get_name() if chosen else ""))


def table_command(table):
    rows, columns = Atspi.Table.get_n_rows(table), Atspi.Table.get_n_columns(table)
    say("table %d %d" % (rows, columns))
    for column in range(columns):
        header = Atspi.Table.get_column_header(table, column)
        say("header %d %s|%s" % (column, header.get_name() if header else "",
                                  Atspi.Table.get_column_description(table, column)))
    for row in range(min(rows, 3)):
        for column in range(columns):
            cell = Atspi.Table.get_accessible_at(table, row, column)
            at = Atspi.TableCell.get_position(cell)
            headers = Atspi.TableCell.get_column_header_cells(cell)
            owner = Atspi.TableCell.get_table(cell)
            say("cell %d %d %s|%d,%d|%s|%s" % (row, column, cell.get_name(), at[1], at[2],
                                                ",".join(h.get_name() for h in headers),
                                                owner.get_role_name() if owner else ""))
    print_selection(table)


def events_command(pid, table, count):
    told = [0]
    focused = [0]

    def on_event(event):
        try:
            if event.source is None or event.source.get_process_id() != pid:
                return
            name = event.source.get_name()
            if event.type.startswith("object:active-descendant-changed"):
                child = event.any_data
                name = child.get_name() if child is not None else ""
                told[0] += 1
            say("event %s %d %s" % (event.type, event.detail1, name))
            # Each move ends with the new row focused.
            if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
                focused[0] += 1
                if told[0] >= count and focused[0] >= count:
                    Atspi.event_quit()
        except GLib.Error as error:
            say("error %s" % error)

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:active-descendant-changed", "object:selection-changed", "object:state-changed:focused",
                 "object:state-changed:selected", "focus:"):
        listener.register(kind)
    # A question to the program after registering: by its answer, the program has
    # heard of the listeners (the registry told it first).
    table.get_name()
    say("ready")
    GLib.timeout_add_seconds(60, lambda: Atspi.event_quit() or False)
    Atspi.event_main()
    return 0 if told[0] >= count else 1


def hold_command(table, row, go):
    held = table.get_child_at_index(row)
    say("held %s" % held.get_name())
    deadline = time.time() + 60
    while not os.path.exists(go) and time.time() < deadline:
        time.sleep(0.05)
    try:
        name = held.get_name()
        defunct = held.get_state_set().contains(Atspi.StateType.DEFUNCT)
        say("after %s|%s" % (name, "defunct" if defunct else "live"))
    except GLib.Error as error:
        # The object is gone from the program: an answer too, without a crash.
        say("after |gone %s" % error)
    # The program still answers about its list.
    say("rows %d" % table.get_child_count())
    return 0


def main():
    command, pid, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    table = the_list(pid, name)
    if table is None:
        say("no list named %r in process %d" % (name, pid))
        return 1
    if command == "table":
        table_command(table)
    elif command == "select":
        Atspi.Selection.select_child(table, int(sys.argv[4]))
        print_selection(table)
    elif command == "deselect":
        Atspi.Selection.clear_selection(table)
        print_selection(table)
    elif command == "events":
        return events_command(pid, table, int(sys.argv[4]))
    elif command == "hold":
        return hold_command(table, int(sys.argv[4]), sys.argv[5])
    return 0


sys.exit(main())
