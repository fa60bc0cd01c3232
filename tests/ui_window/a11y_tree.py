#!/usr/bin/python3
"""The window as a screen reader meets it: orvik-update on a virtual X display, with a
session bus and the accessibility bus of its own, all started here. The update is held at
half its programming by a device that stops answering there (the failure's box waits for
its answer), and the window's accessibility tree is read then, as a reader would read it.

Usage: a11y_tree.py ORVIK_UPDATE DEMO_SUF OUTPUT_DIR
Exit 0: passed; 1: a check failed (each is printed); 77: the machine lacks the display,
the buses or the Python bindings (the reason is printed).
"""
import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
TITLE = "Orvik Firmware Update"
# Exchange 588 of the demonstration file's road is the write that takes the bar to 50 %;
# the device does not answer the next one, and the failure's boxes wait with the bar there.
HOLD_AT_HALF = "latency=0ms,fault=noreply@589"
FAILED_STATUS = ("The update failed. Unplug the device and plug it in again to retry, "
                 "or click UPDATE.")
# Controls that stay hidden on this road: a reader must not find them.
HIDDEN = ["OK", "Start", "Stop", "DOWNLOAD", "ApromBoot", "LdromBoot", "ApromCheck",
          "VerCheck", "VID", "PID"]
LAUNCHERS = ["/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"]

failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures.append(what)


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


class Processes:
    """Everything started here, ended in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.started.append(p)
        return p

    def end(self):
        for p in reversed(self.started):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def start_display(procs):
    read, write = os.pipe()
    procs.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                 "-nolisten", "tcp"], pass_fds=[write])
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    return ":" + number if number else None


def start_session_bus(procs):
    bus = procs.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                      stdout=subprocess.PIPE, text=True)
    return bus.stdout.readline().strip() or None


def wait_for(done, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.05)
    return done()


def a11y_bus_ready():
    # Asked without activating it: the launcher started here is the one that answers.
    reply = subprocess.run(["dbus-send", "--session", "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return "boolean true" in reply.stdout


def children(acc):
    for i in range(acc.childCount):
        c = acc.getChildAtIndex(i)
        if c is not None:
            yield c


def walk(acc, depth=0):
    yield depth, acc
    for c in children(acc):
        yield from walk(c, depth + 1)


def describe(acc):
    text = f"{acc.getRoleName()} '{acc.name}'"
    if acc.description:
        text += f" ({acc.description})"
    try:
        v = acc.queryValue()
        text += f" value={v.currentValue:g} of {v.minimumValue:g}..{v.maximumValue:g}"
    except NotImplementedError:
        pass
    return text


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    program, demo, out = (os.path.abspath(a) for a in sys.argv[1:4])
    for tool in ("Xvfb", "dbus-daemon", "dbus-send"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed (scripts/ensure-deps.sh installs xvfb and dbus)")
    launcher = next((p for p in LAUNCHERS if os.access(p, os.X_OK)), None)
    if not launcher:
        skip("at-spi-bus-launcher is not installed (scripts/ensure-deps.sh installs at-spi2-core)")

    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "runtime"), mode=0o700)
    shutil.copy(demo, os.path.join(out, "K61_0105_demo.suf"))
    procs = Processes()
    try:
        display = start_display(procs)
        if not display:
            skip("Xvfb did not start")
        address = start_session_bus(procs)
        if not address:
            skip("dbus-daemon did not start a session bus")
        os.environ.update({"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address,
                           "XDG_RUNTIME_DIR": os.path.join(out, "runtime")})
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        procs.start([launcher, "--launch-immediately"])
        if not wait_for(a11y_bus_ready, 20):
            skip("at-spi-bus-launcher did not offer the accessibility bus")
        # The bindings connect to the buses named above when they are first imported.
        try:
            import pyatspi
            from gi.repository import GLib
        except ImportError as e:
            skip(f"the Python accessibility bindings are missing ({e}); scripts/ensure-deps.sh "
                 "installs python3-pyatspi and gir1.2-atspi-2.0")
        return run(pyatspi, GLib, procs, program, out)
    finally:
        procs.end()


def find_app(pyatspi):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app.name == "orvik-update":
            return app
    return None


def status_label(window):
    for _, acc in walk(window):
        if acc.description == "Status":
            return acc
    return None


def run(pyatspi, GLib, procs, program, out):
    # The window's lines whose names were announced, in order, each with its name when the
    # announcement came (the event itself carries no text).
    announced = []

    def on_name(event):
        try:
            if event.source.description:
                announced.append((event.source.description, event.source.name))
        except Exception:  # the object went meanwhile
            pass

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    moves = []  # the bar's values when its moves were announced

    def on_value(event):
        try:
            if event.source.getRoleName() == "progress bar":
                moves.append(event.source.queryValue().currentValue)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_value, "object:property-change:accessible-value",
                                           "object:value-changed")

    def serve_until(done, seconds):
        """Runs the bindings' event loop until done() holds; False on time out."""
        end = time.monotonic() + seconds
        result = []

        def poll():
            try:
                if done():
                    result.append(True)
            except Exception:  # a part went while it was read: read again
                pass
            if result or time.monotonic() > end:
                pyatspi.Registry.stop()
                return False
            return True

        GLib.timeout_add(50, poll)
        pyatspi.Registry.start()
        return bool(result)

    app = procs.start([program, "--simulate=" + HOLD_AT_HALF,
                       "--fast", "K61_0105_demo.suf"], cwd=out,
                      env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                               QT_QPA_PLATFORM="xcb"))
    seen = {}

    def held_at_half():
        a = find_app(pyatspi)
        if a is None:
            return False
        windows = list(children(a))
        main = [w for w in windows if w.name == TITLE and status_label(w)]
        boxes = [w for w in windows if not status_label(w)]
        if main and boxes:
            seen.update(app=a, window=main[0])
            return True
        return False

    if not serve_until(held_at_half, 60):
        check(False, "the window and the failure's box are found in the accessibility tree "
                     f"(program {'running' if app.poll() is None else 'ended'})")
        return 1

    print("The tree at half the programming:")
    for depth, acc in walk(seen["app"]):
        print("  " * (depth + 1) + describe(acc))

    window = seen["window"]
    parts = [acc for _, acc in walk(window)][1:]
    by_desc = {acc.description: acc for acc in parts if acc.description}
    check(window.getRoleName() in ("dialog", "frame"),
          f"the window is a dialog or frame: {window.getRoleName()}")
    bars = [acc for acc in parts if acc.getRoleName() == "progress bar"]
    check(len(bars) == 1, f"one progress bar: {len(bars)}")
    if bars:
        v = bars[0].queryValue()
        check((v.currentValue, v.minimumValue, v.maximumValue) == (50, 0, 100),
              f"the bar reads 50 of 0..100: {v.currentValue:g} of "
              f"{v.minimumValue:g}..{v.maximumValue:g}")
    expected_labels = [
        ("Status", "Update Start!"),
        ("Information", ""),
        ("Version", "01.05"),
    ]
    for desc, name in expected_labels:
        acc = by_desc.get(desc)
        check(acc is not None and acc.getRoleName() == "label" and acc.name == name,
              f"the {desc} line is a label named '{name}': "
              + (describe(acc) if acc else "absent"))
    buttons = sorted(acc.name for acc in parts if acc.getRoleName() == "push button")
    check(buttons == ["Close"], f"the one button shown while writing is Close: {buttons}")
    shown = sorted(f"{acc.getRoleName()} {acc.description or acc.name}" for acc in parts)
    check(shown == ["label Information", "label Status", "label Version", "progress bar Progress",
                    "push button Close"],
          f"the window holds the three lines, the bar and Close alone: {shown}")
    names = {acc.name for acc in parts}
    for hidden in HIDDEN:
        check(hidden not in names, f"the hidden control '{hidden}' is absent")

    # The boxes are answered through the tree, as a reader's user would; then the status
    # says what happened, announced once, and the lines that did not change say nothing
    # (a duplicate would come in the same burst: a short while more is served to catch it).
    announced.clear()
    moves.clear()
    answered = []

    def failure_told():
        for box in children(seen["app"]):
            if status_label(box):
                continue
            texts = [x.name for _, x in walk(box) if x.getRoleName() == "label" and x.name]
            for _, button in walk(box):
                if button.getRoleName() == "push button" and texts and texts not in answered:
                    answered.append(texts)
                    button.queryAction().doAction(0)
                    break
        return announced and status_label(window).name == FAILED_STATUS

    check(serve_until(failure_told, 30), f"the failure's status shows: answered {answered}")
    serve_until(lambda: False, 0.5)
    check(announced == [("Status", FAILED_STATUS)],
          f"the failure's status alone is announced, once: {announced}")
    if bars:
        check(bars[0].queryValue().currentValue == 0,
              f"the bar is empty after the failure: {describe(bars[0])}")
    check(moves == [0], f"the bar's move to 0 is announced: {moves}")
    print(f"{len(failures)} checks failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
