#!/usr/bin/python3
# Prints the accessibility tree of one application as AT-SPI shows it, one
# object a line: "<role>|<name>|<description>". Waits up to 15 s for the
# application to appear on the accessibility bus.
import sys
import time

import pyatspi


def walk(accessible, out):
    out.append("%s|%s|%s" % (accessible.getRoleName(), accessible.name, accessible.description))
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            walk(child, out)


def main():
    wanted = sys.argv[1]
    deadline = time.time() + 15
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == wanted:
                out = []
                walk(app, out)
                if any(line.startswith("push button|") for line in out):
                    print("\n".join(out))
                    return 0
        time.sleep(0.2)
    print("no application named %s with a button" % wanted)
    return 1


sys.exit(main())
