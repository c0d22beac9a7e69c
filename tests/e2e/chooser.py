#!/usr/bin/python3
"""The state of a program's GTK file chooser, as its accessibility tree shows it.

Usage: chooser.py PID TITLE
Prints one JSON object: whether a chooser window titled TITLE is showing,
whether it is the active window (it has the keyboard), and the focused text
field in it with its text, or null when no field has the focus.
"""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

S = Atspi.StateType
# Lists hold one child per row; the field is never inside one.
SKIP = {'table', 'tree table', 'list', 'list box', 'menu', 'combo box'}


def focused_field(node):
    try:
        role = node.get_role_name()
        states = node.get_state_set()
    except Exception:
        return None  # gone meanwhile
    if not states.contains(S.SHOWING):
        return None
    if role == 'text' and states.contains(S.FOCUSED) and states.contains(S.EDITABLE):
        return {'text': Atspi.Text.get_text(node, 0, -1)}
    if role in SKIP:
        return None
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = child and focused_field(child)
        if found:
            return found
    return None


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    state = {'showing': False, 'active': False, 'field': None}
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if not app or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if not window or window.get_name() != title:
                continue
            states = window.get_state_set()
            if not states.contains(S.SHOWING):
                continue
            state['showing'] = True
            state['active'] = states.contains(S.ACTIVE)
            state['field'] = focused_field(window)
    print(json.dumps(state))


if __name__ == '__main__':
    main()
