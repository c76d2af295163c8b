#!/usr/bin/python3
# The program read and operated by a real AT-SPI client (pyatspi, as Orca
# uses it) on a real accessibility bus. Run inside a private session bus:
#   dbus-run-session -- /usr/bin/python3 atspi_e2e_test.py path/to/db-client
# The session bus starts org.a11y.Bus (at-spi-bus-launcher, package
# at-spi2-core) on demand, which starts the accessibility bus and its
# registry. The program runs its demonstration under SDL's offscreen driver.
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

passed = 0
failed = 0


def check(condition, what):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print("FAILED: " + what, flush=True)
    return condition


def pump(seconds):
    """Lets libatspi handle what arrived (events) for `seconds`."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def wait_for(probe, timeout=15.0):
    """The first true value of probe() within `timeout` seconds, else None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = probe()
        except Exception:  # an object that went away while we looked
            value = None
        if value:
            return value
        pump(0.05)
    return None


def find(root, role, name=None):
    def match(node):
        return node is not None and node.getRole() == role and (name is None or node.name == name)
    return pyatspi.utils.findDescendant(root, match)


def states(node):
    return node.getState().getStates()


class Automation:
    """The program's own automation socket, to end it."""

    def __init__(self, path):
        self.path = path

    def request(self, body):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.path)
            s.sendall((json.dumps(body) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            return json.loads(data or b"{}")


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="atspi-e2e-")
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "VUMO_SCREENSHOT", "NO_AT_BRIDGE"):
        env.pop(name, None)
    socket_path = os.path.join(work, "automation")
    env.update({
        "SDL_VIDEODRIVER": "offscreen",
        "VUMO_DOC_DIR": os.path.join(work, "doc"),
        "VUMO_AUTOMATION_SOCKET": socket_path,
        "VUMO_THEME": "dark",
    })
    log = open(os.path.join(work, "log"), "w")
    program = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    automation = Automation(socket_path)

    events = []

    def on_event(event):
        source = event.source
        events.append((event.type, source.name if source else "", event.detail1,
                       event.any_data if isinstance(event.any_data, str) else None))

    pyatspi.Registry.registerEventListener(
        on_event, "object:state-changed:focused", "focus:", "object:text-changed",
        "object:children-changed", "object:property-change:accessible-name")

    def seen(kind, name, detail1=None):
        return any(e[0] == kind and e[1] == name and (detail1 is None or e[2] == detail1)
                   for e in events)

    try:
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for(lambda: next((a for a in desktop
                                     if a is not None and a.name == "Database Client"), None), 30)
        if not check(app is not None, "the program is on the desktop"):
            return
        check(app.getRole() == pyatspi.ROLE_APPLICATION, "its root is an application")
        frame = wait_for(lambda: find(app, pyatspi.ROLE_FRAME, "Database Client"))
        if not check(frame is not None, "the window is a frame named Database Client"):
            return
        check(frame.description == "Collaborative database connections and SQL workspace",
              "the window's description")
        check(pyatspi.STATE_ACTIVE in states(frame), "the window is active")

        # The connection list: items with their buttons.
        connections = wait_for(lambda: find(app, pyatspi.ROLE_LIST, "Connections"))
        check(connections is not None and connections.childCount >= 1, "the connection list")
        item = connections.getChildAtIndex(0) if connections else None
        check(item is not None and item.getRole() == pyatspi.ROLE_LIST_ITEM, "a list item")
        if item is not None:
            attributes = dict(a.split(":", 1) for a in item.getAttributes())
            check(attributes.get("posinset") == "1", "the list item's position")
            button = item.getChildAtIndex(0)
            check(button.getRole() == pyatspi.ROLE_PUSH_BUTTON and button.name != "",
                  "the connection's button has a name")
            check(button.description != "", "the connection's button describes its target")

        tree = find(app, pyatspi.ROLE_TREE, "Schema")
        check(tree is not None and tree.childCount >= 1 and
              tree.getChildAtIndex(0).getRole() == pyatspi.ROLE_TREE_ITEM,
              "the schema tree has tree items")

        run = find(app, pyatspi.ROLE_PUSH_BUTTON, "Run query")
        if not check(run is not None, "the Run button"):
            return
        action = run.queryAction()
        check(action.nActions == 1 and action.getName(0) == "click", "Run offers a click")
        check(action.getKeyBinding(0) == "<Control>Return", "Run's key binding")

        editor = find(app, pyatspi.ROLE_TEXT, "SQL query")
        if not check(editor is not None, "the SQL editor is a text"):
            return
        text = editor.queryText()
        check("SELECT" in text.getText(0, -1).upper(), "the editor's text is readable")
        check(text.characterCount == len(text.getText(0, -1)), "its length in characters")
        editor_states = states(editor)
        check(pyatspi.STATE_EDITABLE in editor_states and pyatspi.STATE_MULTI_LINE in editor_states,
              "the editor is editable and multi-line")

        # Focus from the reader, and the focus event back.
        check(editor.queryComponent().grabFocus(), "GrabFocus on the editor is handled")
        check(wait_for(lambda: seen("object:state-changed:focused", "SQL query", 1)),
              "a focus event for the editor")
        check(pyatspi.STATE_FOCUSED in states(editor), "the editor says it is focused")

        # Writing the editor's text.
        sql = "SELECT 41 + 1 AS answer"
        check(editor.queryEditableText().setTextContents(sql), "SetTextContents is handled")
        check(wait_for(lambda: editor.queryText().getText(0, -1) == sql), "the new text is read back")
        check(wait_for(lambda: any(e[0].startswith("object:text-changed:insert") and
                                   e[1] == "SQL query" for e in events)),
              "a text-changed event for the editor")

        # Running it with the Run button's action.
        check(action.doAction(0), "pressing Run is handled")
        status = find(app, pyatspi.ROLE_STATUS_BAR)
        check(status is not None, "the status is a status bar")
        done = wait_for(lambda: re.search(r"(^| )1 rows · [\d.]+ ms$", status.name))
        check(done is not None, "the status reads the result: " + (status.name if status else ""))
        check(wait_for(lambda: any(e[0] == "object:property-change:accessible-name" and
                                   "1 rows · " in e[1] for e in events)),
              "a name-change event for the status")

        # A dialog comes and goes.
        new_connection = find(app, pyatspi.ROLE_PUSH_BUTTON, "New connection")
        check(new_connection is not None and new_connection.queryAction().doAction(0),
              "pressing New connection is handled")
        dialog = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "New database connection"))
        check(dialog is not None, "the connection dialog is a dialog")
        check(wait_for(lambda: any(e[0].startswith("object:children-changed:add") for e in events)),
              "a children-changed event")
        if dialog is not None:
            check(pyatspi.STATE_MODAL in states(dialog), "the dialog is modal")
            cancel = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel")
            check(cancel is not None and cancel.queryAction().doAction(0), "Cancel is handled")
            check(wait_for(lambda: find(app, pyatspi.ROLE_DIALOG) is None and
                           find(app, pyatspi.ROLE_PUSH_BUTTON, "Run query") is not None),
                  "the dialog is gone and the workspace is back")

        automation.request({"op": "quit"})
        check(program.wait(timeout=20) == 0, "the program ends normally")
        check(wait_for(lambda: all(a is None or a.name != "Database Client" for a in desktop), 10),
              "the program left the desktop")
    finally:
        pyatspi.Registry.deregisterEventListener(
            on_event, "object:state-changed:focused", "focus:", "object:text-changed",
            "object:children-changed", "object:property-change:accessible-name")
        if program.poll() is None:
            program.kill()
            program.wait()
        log.close()
        if failed:
            with open(os.path.join(work, "log")) as f:
                sys.stdout.write("program output:\n" + f.read())
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed or passed == 0 else 0)
