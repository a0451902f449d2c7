#!/usr/bin/env python3
"""The program as a user meets it.

Starts the built program in its own X server (Xvfb, with the openbox window manager where it is
installed) and works it only through the mouse and the keyboard (xdotool): types a job into the
main window, ticks rollers, picks their types from the lists and their colours from the chooser,
loads pictures through the picture dialog's file dialog, presses "отчет", saves the report through
its save dialog and compares the saved bytes with the expected report. A second run of the program
meets the failures a user can run into (an empty width, a roller picture without pixels): each
shows its box, and the program goes on to a good report. It also times the start-up.

The decimal separator follows the locale in LANG (Qt reads it); run it once per locale.

    inkcalc_e2e.py --program build/app/inkcalc

INKCALC_SCREENSHOTS_DIR=docs makes it write the screenshots of the README into that directory,
with layers big enough that the progress window stays up long enough to be seen.
"""

import argparse
import ctypes
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwin  # noqa: E402

MAIN_TITLE = "определение расхода краски"
PICTURE_TITLE = "изображение"
REPORT_TITLE = "отчет"
PROGRESS_TITLE = " "
MESSAGE_TITLE = "ошибка"
HELP_TITLE = "помощь"

SCREEN = (1024, 768)
WAIT = 30.0  # seconds for anything the program should do at once; CI machines can be slow

# Client positions of the main window's controls: the groups of rollers 1 to 6, and the controls
# inside a group (centres).
GROUPS = [(0, 80), (136, 80), (272, 80), (0, 248), (136, 248), (272, 248)]
USE_BOX = (16, 24)
TYPE_ARROW = (112, 54)
RATE_FIELD = (64, 90)
COLOUR_PANEL = (96, 114)
PICTURE_BUTTON = (61, 140)
FIELDS = {"density": (68, 26), "mass": (204, 26), "area": (340, 26), "height": (56, 66),
          "width": (160, 66), "hgap": (260, 66), "vgap": (356, 66)}
REPORT_BUTTON = (453, 388)
HELP_BUTTON = (453, 28)
# The chooser at (144, 144) and its swatches: cyan, magenta, yellow, black, underlay.
SWATCHES = [(144 + 24, 144 + y + 12) for y in (24, 49, 74, 99, 132)]
CYAN, MAGENTA, YELLOW, BLACK, UNDERLAY = range(5)
# Picture dialog.
PICTURE_OK = (30, 20)
PICTURE_LOAD = (19, 83)
PICTURE_ZOOM_IN = (19, 115)
# Report dialog.
REPORT_SAVE = (133, 272)
REPORT_OK = (228, 272)

ROLLER_TYPES = ["Velmar 1", "Velmar 2", "Velmar 3", "Velmar 4", "Velmar 5", "Velmar 6 "]


def log(message):
    print(message, flush=True)


# -- expected reports --------------------------------------------------------------------------


def report_bytes(separator, channels, area="3", images="200"):
    """The saved report: Windows-1251 lines ended by CR LF; numbers are written with a point
    here and take the locale's separator."""
    def number(text):
        return text.replace(".", separator)

    lines = ["-" * 20 + "ОТЧЕТ" + "-" * 18, "",
             f"общая площадь материала - {number(area)} м2",
             f"всего разместиться       - {number(images)} изображений", "",
             "РАСХОД КРАСОК РАЗНЫХ ЦВЕТОВ"]
    lines += [f"      {name} - {number(ml)} мл,  ({number(m2)}) м2" for name, ml, m2 in channels]
    return "".join(line + "\r\n" for line in lines).encode("cp1251")


# -- pictures ----------------------------------------------------------------------------------


def write_bmp(path, width, height, palette, row_of):
    """An 8-bit indexed BMP; row_of(y) gives the palette indices of row y (top row 0) as
    bytes. Rows repeat, so even a big layer is written quickly."""
    stride = (width + 3) & ~3
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    size = offset + stride * height
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", size, 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, stride * height,
                            2835, 2835, len(palette), 0))
        f.write(table)
        cache = {}
        for y in range(height - 1, -1, -1):  # bottom-up
            row = row_of(y)
            if row not in cache:
                cache[row] = row + b"\0" * (stride - width)
            f.write(cache[row])


WHITE_RGB = (255, 255, 255)


def make_pictures(directory, side, magenta_side):
    """The layers of the job, each with an exact share of ink: half cyan (the left half),
    a quarter magenta (a pattern of 25-pixel squares, one in each 2 x 2 block), 60 % dark for
    the underlay (the left columns). Sides are multiples of 50."""
    half, most = side // 2, side * 3 // 5
    squares = bytes(1 if (x // 25) % 2 == 0 else 0 for x in range(magenta_side))
    blank = bytes(magenta_side)
    pictures = {
        "cyan": (side, (0, 255, 255), lambda y: b"\1" * half + b"\0" * (side - half)),
        "magenta": (magenta_side, (255, 0, 255),
                    lambda y: squares if (y // 25) % 2 == 0 else blank),
        "underlay": (side, (40, 40, 40), lambda y: b"\1" * most + b"\0" * (side - most)),
    }
    paths = {}
    for name, (size, ink, row_of) in pictures.items():
        path = os.path.join(directory, f"{name}.bmp")
        write_bmp(path, size, size, [WHITE_RGB, ink], row_of)
        paths[name] = path
    return paths


# -- the X server ------------------------------------------------------------------------------


def die_with_parent():
    """Run in each child before it starts: the child is killed when this test ends, however it
    ends, so no X server or program is left behind."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start(command, workdir, log_name, **kwargs):
    with open(os.path.join(workdir, log_name), "ab") as output:
        return subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT,
                                preexec_fn=die_with_parent, **kwargs)


class Desktop:
    """An Xvfb on a free display, with a window manager on it (openbox unless told otherwise)
    where that window manager is installed."""

    def __init__(self, workdir, window_manager="openbox"):
        self.processes = []
        read_end, write_end = os.pipe()
        # Xvfb picks a free display and writes its number here once it takes connections.
        xvfb = start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                      f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", "-noreset"],
                     workdir, "xvfb.log", pass_fds=(write_end,))
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        try:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    raise RuntimeError("Xvfb did not start in time")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended at its start")
                number += chunk
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.x = xwin.Display(self.name)
        if window_manager and shutil.which(window_manager) is None:
            window_manager = None
        self.window_manager = window_manager
        if window_manager:
            command = {"openbox": ["openbox", "--sm-disable"], "icewm": ["icewm"]}[window_manager]
            self.processes.append(start(command, workdir, f"{window_manager}.log", env=self.env))
            self.x.wait_window_manager(WAIT)
        log(f"X server {self.name}, {window_manager or 'no window manager'}")

    def close(self):
        self.x.close()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


# -- the program -------------------------------------------------------------------------------


class Program:
    """One run of the program, worked through the mouse and the keyboard."""

    def __init__(self, desktop, executable, locale, workdir):
        self.desktop = desktop
        self.x = desktop.x
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(desktop.env, QT_QPA_PLATFORM="xcb", LANG=locale, XDG_RUNTIME_DIR=runtime)
        # Qt takes the decimal separator from these, the first one set winning.
        for name in ("LC_ALL", "LC_NUMERIC", "LANGUAGE"):
            env.pop(name, None)
        for name in list(env):
            if name.startswith("QT_") and name != "QT_QPA_PLATFORM":
                env.pop(name)
        started = time.monotonic()
        self.process = start([executable], workdir, "inkcalc.log", env=env, cwd=workdir)
        self.pid = self.process.pid
        # The error box of last resort carries the program's name: its Russian name, or in
        # older builds the executable's.
        self.error_titles = {"Расход краски", os.path.basename(executable)}
        self.main = self.x.wait_window(self.pid, MAIN_TITLE, timeout=WAIT)
        self.startup = time.monotonic() - started

    # mouse and keyboard

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.desktop.env, check=True)

    def click(self, window, position):
        self.xdotool("mousemove", "--window", window.id, position[0], position[1], "click", "1")

    def type(self, text):
        self.xdotool("type", "--delay", "8", text)

    def key(self, *names):
        self.xdotool("key", *names)

    def focus(self, window):
        if self.desktop.window_manager:
            self.xdotool("windowactivate", "--sync", window.id)
        else:
            self.xdotool("windowfocus", "--sync", window.id)

    def fill(self, field, text):
        """Clicks into a main window field and replaces its text, as a user would."""
        self.click(self.main, FIELDS[field])
        self.key("ctrl+a")
        if text:
            self.type(text)
        else:
            self.key("BackSpace")

    # windows

    def wait(self, title, **kwargs):
        self.check_running()
        return self.x.wait_window(self.pid, title, timeout=WAIT, **kwargs)

    def until(self, look, failure):
        """Looks again and again, while the program runs, until look() finds something, and
        returns that; failure() says what is wrong when WAIT runs out."""
        deadline = time.monotonic() + WAIT
        while True:
            found = look()
            if found:
                return found
            self.check_running()
            if time.monotonic() > deadline:
                raise TimeoutError(failure())
            time.sleep(0.01)

    def wait_new_window(self, known):
        """A window of the program that is none of the known ones (Qt's file dialogs)."""
        return self.until(
            lambda: next((w for w in self.x.windows(self.pid)
                          if not w.override_redirect and w.id not in known), None),
            lambda: f"no new window; showing: {self.x.windows(self.pid)}")

    def shown_ids(self):
        return {w.id for w in self.x.windows(self.pid)}

    def popups(self):
        return [w for w in self.x.windows(self.pid) if w.override_redirect]

    def check_running(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"the program ended with status {self.process.returncode}")

    def assert_no_window(self, title, settle=0.5):
        """Gives the program a moment, then checks that no such window came up."""
        time.sleep(settle)
        shown = [w for w in self.x.windows(self.pid) if w.title == title]
        if shown:
            raise AssertionError(f"unexpected window {shown}")

    # the main window's controls

    def tick(self, roller):
        self.click(self.main, self.in_group(roller, USE_BOX))

    def in_group(self, roller, offset):
        gx, gy = GROUPS[roller - 1]
        return gx + offset[0], gy + offset[1]

    def choose_type(self, roller, label):
        """Opens the roller's type list and clicks the item."""
        self.click(self.main, self.in_group(roller, TYPE_ARROW))
        popup = self.x.wait_window(self.pid, popup=True, timeout=WAIT)
        row = ROLLER_TYPES.index(label)
        rows = len(ROLLER_TYPES)
        self.click(popup, (popup.width // 2, popup.height * (2 * row + 1) // (2 * rows)))
        self.x.wait_gone(popup.id, WAIT)

    def type_rate(self, roller, text):
        self.click(self.main, self.in_group(roller, RATE_FIELD))
        self.key("ctrl+a")
        self.type(text)

    def choose_colour(self, roller, swatch, screenshot=None):
        self.click(self.main, self.in_group(roller, COLOUR_PANEL))
        if screenshot:
            # The chooser is a panel of the main window: let it be drawn.
            time.sleep(0.3)
            screenshot(self.main, "chooser.png")
        self.click(self.main, SWATCHES[swatch])

    def file_dialog(self, known, path):
        """Types the full name into a file dialog (its name field has the focus) and presses
        Enter. The name field's completion list may be up: Esc closes it first, else it would
        stay on the screen after the dialog and swallow the next click."""
        dialog = self.wait_new_window(known)
        self.type(path)
        time.sleep(0.3)
        self.dismiss_popups()
        self.key("Return")
        try:
            self.x.wait_gone(dialog.id, WAIT)
        except TimeoutError:
            raise TimeoutError(f"{dialog} still shown; showing: {self.x.windows(self.pid)}")
        self.dismiss_popups()
        return dialog

    def dismiss_popups(self):
        for popup in self.popups():
            self.key("Escape")
            self.x.wait_gone(popup.id, WAIT)

    def load_picture(self, roller, path, zoom_in=0, screenshot=None):
        self.click(self.main, self.in_group(roller, PICTURE_BUTTON))
        dialog = self.wait_covering(self.wait(PICTURE_TITLE))
        if path:
            # A big layer the dialog opens with is measured first, with a progress window; the
            # dialog takes no clicks meanwhile.
            self.wait_settled({self.main.id, dialog.id})
            known = self.shown_ids()
            self.click(dialog, PICTURE_LOAD)
            self.file_dialog(known, path)
            # A big layer is loaded and then measured for the dialog's coverage line, each
            # with a progress window; the dialog takes no clicks meanwhile.
            self.wait_settled({self.main.id, dialog.id})
        for _ in range(zoom_in):
            self.click(dialog, PICTURE_ZOOM_IN)
        if screenshot:
            time.sleep(0.3)
            screenshot(dialog, "picture-dialog.png")
        self.press_until_gone(dialog, PICTURE_OK)

    def wait_settled(self, ids, quiet=1.0):
        """Waits until the program has shown no window but `ids` for `quiet` seconds: a busy
        dialog shows its progress window only after a moment."""
        deadline = time.monotonic() + WAIT
        calm_since = time.monotonic()
        while time.monotonic() - calm_since < quiet:
            self.check_running()
            if any(w.id not in ids for w in self.x.windows(self.pid)):
                calm_since = time.monotonic()
            if time.monotonic() > deadline:
                raise TimeoutError(f"still busy: {self.x.windows(self.pid)}")
            time.sleep(0.02)

    def press_until_gone(self, window, button):
        """Clicks the button until its window closes: a click that came while the window was
        busy is not taken. A click that comes after the window has closed never reaches another
        window, since each is sent only while the window is shown."""
        deadline = time.monotonic() + WAIT
        while True:
            self.click(window, button)
            try:
                self.x.wait_gone(window.id, 2.0)
                return
            except TimeoutError:
                if time.monotonic() > deadline:
                    raise

    def wait_covering(self, dialog):
        """The picture dialog fits itself to the screen once the window manager has framed it;
        its buttons are where they belong only then. Returns the dialog as it settled."""
        def shown():
            return next((w for w in self.x.windows(self.pid) if w.id == dialog.id), None)

        # The work area is the screen less a task bar (icewm has one, openbox none).
        ax, ay, aw, ah = self.x.work_area() or (0, 0, SCREEN[0], SCREEN[1])

        def covering():
            w = shown()
            return w if w and w.width > aw - 16 and w.height > ah - 48 \
                and w.x + w.width <= ax + aw and w.y + w.height <= ay + ah else None

        return self.until(covering,
                          lambda: f"the picture dialog does not cover the screen: {shown()}")

    def press_report(self):
        self.click(self.main, REPORT_BUTTON)

    def report(self, save_to, screenshot=None, error_box=False):
        """Presses "отчет", answers the error box if one is expected, saves the report and
        closes it. With screenshots, also photographs the progress window and the report."""
        frames = []
        if screenshot:
            # What lies under the progress window-to-be: until the program draws the window,
            # the screen shows that there.
            before = self.x.grab(self.x.root)
            # The scan of even a big layer takes a blink; for its photograph the program is
            # held still while the screen is looked at and let go on a few milliseconds at a
            # time, from the press on, so the progress window is seen over many looks.
            press = subprocess.Popen(["xdotool", "mousemove", "--window", str(self.main.id),
                                      str(REPORT_BUTTON[0]), str(REPORT_BUTTON[1]), "click",
                                      "1"], env=self.desktop.env)
        else:
            self.press_report()
        deadline = time.monotonic() + WAIT * 4
        while True:
            if screenshot:
                os.kill(self.pid, signal.SIGSTOP)
            try:
                shown = self.x.windows(self.pid)
                progress = next((w for w in shown if w.title == PROGRESS_TITLE), None)
                if progress and screenshot:
                    frame = self.x.grab(self.x.toplevel_frame(progress.id))
                    if frame and self.drawn(frame, progress, before):
                        frames.append(frame)
            finally:
                if screenshot:
                    os.kill(self.pid, signal.SIGCONT)
            dialog = next((w for w in shown if w.title == REPORT_TITLE), None)
            if dialog:
                break
            if error_box:
                box = next((w for w in shown
                            if w.title in self.error_titles and not w.override_redirect), None)
                if box:
                    log(f"error box {box}")
                    self.focus(box)
                    self.key("Return")
                    self.x.wait_gone(box.id, WAIT)
                    error_box = "seen"
            self.check_running()
            if time.monotonic() > deadline:
                raise TimeoutError(f"no report dialog; showing: {shown}")
            time.sleep(0.002)
        if error_box is True:
            raise AssertionError("the report opened without the expected error box")
        if screenshot:
            if press.wait() != 0:
                raise RuntimeError("xdotool failed")
            log(f"the progress window was seen drawn {len(frames)} times")
            if not frames:
                raise AssertionError("the progress window was never seen drawn on the screen")
            screenshot(None, "progress-window.png", frames[-1].png())
            time.sleep(0.3)
            screenshot(dialog, "report-dialog.png")
        known = self.shown_ids()
        self.click(dialog, REPORT_SAVE)
        self.file_dialog(known, save_to)
        self.click(dialog, REPORT_OK)
        self.x.wait_gone(dialog.id, WAIT)
        with open(save_to, "rb") as f:
            return f.read()

    @staticmethod
    def drawn(frame, window, before):
        """Whether the window's own area differs from what was on the screen before it."""
        area = (window.x, window.y, window.width, window.height)
        changed = sum(a != b for a, b in zip(frame.rows(*area), before.rows(*area)))
        return changed > window.height // 2

    def message_box(self, title=MESSAGE_TITLE):
        box = self.wait(title)
        self.focus(box)
        self.key("Return")
        self.x.wait_gone(box.id, WAIT)

    def open_help(self):
        """Presses "помощь": the viewer opens, or an error box says the help was not found."""
        self.click(self.main, HELP_BUTTON)

        def find_viewer():
            shown = [w for w in self.x.windows(self.pid) if not w.override_redirect]
            if any(w.title in self.error_titles for w in shown):
                raise AssertionError("help did not open: an error box came up instead")
            return next((w for w in shown if w.title == HELP_TITLE), None)

        viewer = self.until(find_viewer,
                            lambda: f"no help viewer; showing: {self.x.windows(self.pid)}")
        # Esc closes it, as it closes the program's dialogs.
        self.focus(viewer)
        self.key("Escape")
        self.x.wait_gone(viewer.id, WAIT)

    def close(self):
        """Closes the main window as its close box would and waits for the program to end."""
        self.x.request_close(self.main.id)
        try:
            status = self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end when its main window closed")
        if status != 0:
            raise AssertionError(f"the program ended with status {status}")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


# -- the jobs ----------------------------------------------------------------------------------


def check_bytes(what, actual, expected):
    if actual != expected:
        raise AssertionError(f"{what}: saved bytes differ\nexpected: {expected!r}\n"
                             f"actual:   {actual!r}")
    log(f"ok: {what} ({len(actual)} bytes)")


def first_job(program, separator, pictures, workdir, screenshot):
    """Three rollers, all chosen through the window; then an empty width."""
    program.fill("density", "100")
    program.fill("mass", f"0{separator}3")

    program.tick(1)
    program.choose_type(1, "Velmar 1")
    program.choose_colour(1, CYAN)
    program.load_picture(1, pictures["cyan"])

    program.tick(2)
    program.choose_type(2, "Velmar 3")
    program.choose_colour(2, MAGENTA, screenshot=screenshot)
    program.load_picture(2, pictures["magenta"], zoom_in=1, screenshot=screenshot)

    # A type picked and its rate then typed over by hand.
    program.tick(3)
    program.choose_type(3, "Velmar 5")
    program.type_rate(3, f"2{separator}5")
    program.choose_colour(3, UNDERLAY)
    program.load_picture(3, pictures["underlay"])

    if screenshot:
        time.sleep(0.3)
        screenshot(program.main, "main-window.png")

    expected = report_bytes(separator, [("CYAN", "2.76", "1.5"), ("MAGENTA", "1.17", "0.75"),
                                        ("BACKGROUND", "4.5", "1.8")])
    saved = program.report(os.path.join(workdir, "report1.txt"), screenshot=screenshot)
    check_bytes("report of three rollers", saved, expected)

    # An empty width: the box, no report; then the width again and the same report.
    program.fill("width", "")
    program.press_report()
    program.message_box()
    program.assert_no_window(REPORT_TITLE)
    log("ok: an empty width shows its box and no report")
    program.fill("width", "10")
    saved = program.report(os.path.join(workdir, "report2.txt"))
    check_bytes("report after the box", saved, expected)

    program.open_help()
    log("ok: help opens")


def second_job(program, separator, pictures, workdir):
    """Roller 2 takes a picture without pixels (OK before any picture was loaded in this
    run); its measuring fails in an error box, the report opens empty, and once roller 2 is
    out of use the report is good again."""
    program.tick(2)
    program.choose_type(2, "Velmar 2")
    program.load_picture(2, None)

    program.tick(1)
    program.choose_type(1, "Velmar 1")
    program.choose_colour(1, CYAN)
    program.load_picture(1, pictures["cyan"])
    program.fill("area", "3")

    saved = program.report(os.path.join(workdir, "report3.txt"), error_box=True)
    check_bytes("report after a picture without pixels", saved, b"")

    # Out of use, roller 2 needs no rate either: its field is emptied before it is disabled.
    program.type_rate(2, "")
    program.key("BackSpace")
    program.tick(2)
    saved = program.report(os.path.join(workdir, "report4.txt"))
    check_bytes("report with the empty picture out of use", saved,
                report_bytes(separator, [("CYAN", "2.76", "1.5")]))


def main():
    # A test runner's SIGTERM ends the test through its clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the inkcalc executable")
    parser.add_argument("--separator", choices=[",", "."],
                        help="the decimal separator LANG's locale has (default: from LANG)")
    parser.add_argument("--startups", type=int, default=5,
                        help="extra start-ups to time (default 5)")
    parser.add_argument("--startup-limit", type=float, default=2.0,
                        help="fail when the median start-up takes longer, in seconds")
    parser.add_argument("--smoke", action="store_true",
                        help="only start the program, open its help and close it (for an "
                             "installed copy)")
    parser.add_argument("--no-window-manager", action="store_true",
                        help="run on the bare X server even where openbox is installed")
    parser.add_argument("--window-manager", choices=["openbox", "icewm"], default="openbox",
                        help="the window manager to run the program under (default openbox)")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()

    locale = os.environ.get("LANG", "C.UTF-8")
    separator = args.separator or ("," if locale.split(".")[0].startswith("ru") else ".")
    executable = os.path.abspath(args.program)
    shots = os.environ.get("INKCALC_SCREENSHOTS_DIR")
    log(f"program {executable}, LANG={locale}, decimal separator {separator!r}")

    workdir = tempfile.mkdtemp(prefix="inkcalc-e2e-")
    desktop = None
    program = None
    try:
        # Big layers keep the progress window up long enough to be photographed; the one
        # shown in the picture dialog's screenshot stays small enough to be seen whole.
        side = 12000 if shots and not args.smoke else 100
        started = time.monotonic()
        pictures = make_pictures(workdir, side, 300 if shots else 100)
        log(f"layers of {side} x {side} written in {time.monotonic() - started:.1f} s")

        desktop = Desktop(workdir,
                          window_manager=None if args.no_window_manager else args.window_manager)

        def screenshot(window, name, png=None):
            if png is None:
                png = desktop.x.grab_png(desktop.x.toplevel_frame(window.id))
            os.makedirs(shots, exist_ok=True)
            with open(os.path.join(shots, name), "wb") as f:
                f.write(png)
            log(f"screenshot {name}")

        startups = []

        if args.smoke:
            program = Program(desktop, executable, locale, workdir)
            log(f"start-up to a mapped main window: {program.startup * 1000:.0f} ms")
            program.open_help()
            log("ok: help opens")
            program.close()
            program = None
            log("e2e: smoke test passed")
            return

        program = Program(desktop, executable, locale, workdir)
        startups.append(program.startup)
        first_job(program, separator, pictures, workdir, screenshot if shots else None)
        program.close()
        program = None
        log("ok: first run")

        program = Program(desktop, executable, locale, workdir)
        startups.append(program.startup)
        second_job(program, separator, pictures, workdir)
        program.close()
        program = None
        log("ok: second run")

        for _ in range(args.startups):
            program = Program(desktop, executable, locale, workdir)
            startups.append(program.startup)
            program.close()
            program = None
        median = statistics.median(startups)
        log("start-up to a mapped main window: median {:.0f} ms over {} runs ({})".format(
            median * 1000, len(startups), ", ".join(f"{s * 1000:.0f}" for s in startups)))
        if median > args.startup_limit:
            raise AssertionError(f"start-up median {median:.2f} s over {args.startup_limit} s")
    except BaseException:
        log(f"work directory: {workdir}")
        if desktop:
            try:
                with open(os.path.join(workdir, "failure.png"), "wb") as f:
                    f.write(desktop.x.grab_png(desktop.x.root))
                log(f"screen at the failure: {os.path.join(workdir, 'failure.png')}")
            except Exception as error:  # the screen is a help, not the point
                log(f"no screen grab: {error}")
        args.keep = True
        raise
    finally:
        if program:
            program.kill()
        if desktop:
            desktop.close()
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    log("e2e: all passed")


if __name__ == "__main__":
    main()
