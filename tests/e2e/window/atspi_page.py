#!/usr/bin/python3
"""The launcher's page as a screen reader reaches it: over AT-SPI, from the desktop's accessibility tree.

Run with Debian's python3 (python3-pyatspi) inside the test's desktop session. Each command waits (up
to --timeout seconds) for what it needs, acts like an assistive tool would, prints one line and exits 0;
it exits 1 with the reason when the page never offers it.

  atspi_page.py sign-in USER -- PASSWORD   fill the USERNAME and PASSWORD fields, press "Sign in" (after
                                           "--", a password that begins with '-' is not read as an option)
  atspi_page.py press NAME                 press the push button named NAME (once it is enabled)
  atspi_page.py find ROLE REGEX            print the name (or text) of the first ROLE (e.g. "heading") it matches
  atspi_page.py states ROLE REGEX          print the states of that element, space-separated
"""
import argparse
import re
import sys
import time

import pyatspi

APP = "kivo-client"


def launcher():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == APP:
            return app
    return None


def walk(root, limit=4000):
    """Every accessible under root, breadth first (a bounded number: the page is small)."""
    queue, seen = [root], 0
    while queue and seen < limit:
        node = queue.pop(0)
        seen += 1
        yield node
        try:
            queue.extend(child for child in node if child is not None)
        except Exception:  # a node that went away while we looked
            continue


def label(node):
    """What a screen reader says for the node: its name, or else its text (headings carry only text)."""
    if node.name:
        return node.name
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def find(role, name):
    app = launcher()
    if app is None:
        return None
    for node in walk(app):
        try:
            if node.getRoleName() == role and name(label(node)):
                return node
        except Exception:
            continue
    return None


def wait_for(what, role, name, timeout, ready=lambda node: True):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        node = find(role, name)
        if node is not None and ready(node):
            return node
        time.sleep(0.25)
    sys.exit(f"no {what} ({role}) within {timeout} s")


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def exactly(text):
    return lambda name: name == text


def keysym(char):
    """X keysym of a character: Latin-1 maps to itself, the rest to the Unicode keysym range."""
    code = ord(char)
    return code if code < 0x100 else 0x01000000 + code


def fill(node, text):
    """Types into the field as a screen reader user does: the field takes the focus, then keys arrive."""
    if not node.queryComponent().grabFocus():
        sys.exit(f"{label(node)} would not take the focus")
    time.sleep(0.2)
    for char in text:
        pyatspi.Registry.generateKeyboardEvent(keysym(char), None, pyatspi.KEY_SYM)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and node.queryText().characterCount != len(text):
        time.sleep(0.1)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "activate"):
            return action.doAction(i)
    return action.doAction(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=30)
    sub = parser.add_subparsers(dest="command", required=True)
    sign_in = sub.add_parser("sign-in")
    sign_in.add_argument("user")
    sign_in.add_argument("password")
    press_cmd = sub.add_parser("press")
    press_cmd.add_argument("name")
    for name in ("find", "states"):
        cmd = sub.add_parser(name)
        cmd.add_argument("role")
        cmd.add_argument("pattern")
    args = parser.parse_args()

    if args.command == "sign-in":
        user = wait_for("USERNAME field", "entry", exactly("USERNAME"), args.timeout)
        password = wait_for("PASSWORD field", "password text", exactly("PASSWORD"), args.timeout)
        fill(user, args.user)
        fill(password, args.password)
        button = wait_for("enabled Sign in button", "push button", exactly("Sign in"), args.timeout, enabled)
        press(button)
        print("signed in")
    elif args.command == "press":
        press(wait_for(f"enabled {args.name} button", "push button", exactly(args.name), args.timeout, enabled))
        print(f"pressed {args.name}")
    else:
        pattern = re.compile(args.pattern)
        node = wait_for(f"/{args.pattern}/", args.role, lambda name: pattern.search(name) is not None, args.timeout)
        if args.command == "find":
            print(label(node))
        else:
            print(" ".join(sorted(pyatspi.stateToString(s) for s in node.getState().getStates())))


if __name__ == "__main__":
    main()
