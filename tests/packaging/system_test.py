#!/usr/bin/env python3
"""Both packages on a fresh Debian 12, as a new user gets them.

    system_test.py --out DIR [--keep] SIVRANE-BATCH.deb SIVRANE.deb

Makes a minimal Debian 12 (bookworm) with debootstrap, from the archive apt
already uses, and installs the packages there one after the other with
apt-get, which must find every dependency (recommended packages are left
out, so the Depends alone have to do). As root of that system, it follows
the guide for users: with sivrane-batch alone installed (and no Qt
brought along), copies the example settings file to ~/.config/sivrane/
and cuts a file; then, with sivrane, opens the window under Xvfb and takes
a screenshot; removes the Japanese font the package brought in, checks
that no Japanese font is left, and takes another. The labels were drawn
with the font when the two differ (without it they are empty boxes). The
screenshots and logs are left in DIR; --keep keeps the system too.

Needs root, debootstrap, Xvfb, xauth and ImageMagick's import; skips (77)
without them. Takes a minute or more, most of it downloading.
"""
import argparse
import glob
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
SUITE = "bookworm"
FONTS = ("fonts-ipafont-gothic", "fonts-noto-cjk", "fonts-vlgothic")
SCREEN = (800, 600)
CHROOT_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8",
              "DEBIAN_FRONTEND": "noninteractive"}
PAGE = b"<p>kept</p><!-- a note -->\n<p>also kept</p><!--\nanother\n-->\n"
CUT = b"<p>kept</p>\n<p>also kept</p>\n"
SERVER = "HTMLコメント削除"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **kwargs):
    if "input" not in kwargs:
        kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def output(result):
    return (result.stdout + result.stderr).decode(errors="replace")


def archive():
    """(URI, keyring or None) of the first source apt uses for the suite's
    main component, from one-line and deb822 source files."""
    found = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        if not os.path.isfile(path):
            continue
        with open(path) as f:
            text = f.read()
        if path.endswith(".sources"):
            for stanza in re.split(r"\n\s*\n", text):
                fields = {}
                for line in stanza.splitlines():
                    if not line.startswith(("#", " ", "\t")) and ":" in line:
                        key, _, value = line.partition(":")
                        fields[key.strip().lower()] = value.split()
                if "deb" in fields.get("types", []) and SUITE in fields.get("suites", []) and \
                        "main" in fields.get("components", []):
                    keyring = (fields.get("signed-by") or [None])[0]
                    found += [(uri, keyring) for uri in fields.get("uris", [])]
        elif path.endswith(".list"):
            for line in text.splitlines():
                words = line.split("#")[0].split()
                if not words or words[0] != "deb":
                    continue
                options = re.search(r"\[([^]]*)\]", line.split("#")[0])
                if options:
                    words = line.split("#")[0].split("]", 1)[1].split()
                else:
                    words = words[1:]
                if len(words) >= 3 and words[1] == SUITE and "main" in words[2:]:
                    keyring = re.search(r"signed-by=(\S+)", options.group(1)) if options else None
                    found.append((words[0], keyring.group(1) if keyring else None))
    return found[0] if found else None


class System:
    """A debootstrapped Debian with /proc mounted; commands run in it as root."""

    def __init__(self, root):
        self.root = root
        self.mounted = False

    def bootstrap(self, uri, keyring, log):
        command = ["debootstrap", "--variant=minbase"]
        if keyring and os.path.isfile(keyring):
            command.append("--keyring=" + keyring)
        result = run(command + [SUITE, self.root, uri])
        log.write(output(result))
        check(result.returncode == 0, "debootstrap %s %s failed:\n%s" %
              (SUITE, uri, output(result)[-3000:]))
        result = run(["mount", "-t", "proc", "proc", os.path.join(self.root, "proc")])
        if result.returncode != 0:
            raise Skip("/proc cannot be mounted in the new system: " + output(result))
        self.mounted = True

    def command(self, command, env=None):
        variables = dict(CHROOT_ENV, **(env or {}))
        return ["chroot", self.root, "env", "-i"] + \
            ["%s=%s" % item for item in sorted(variables.items())] + command

    def run(self, command, env=None):
        return run(self.command(command, env))

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def remove(self, keep):
        if self.mounted:
            proc = os.path.join(self.root, "proc")
            if run(["umount", proc]).returncode != 0:
                run(["umount", "-l", proc])
        with open("/proc/mounts") as f:
            still = [line.split()[1] for line in f if line.split()[1].startswith(self.root)]
        if still:
            print("left in place, still mounted: %s" % ", ".join(still))
        elif keep:
            print("the system is kept in " + self.root)
        else:
            run(["rm", "-rf", "--one-file-system", self.root])


def installed_packages(system):
    result = system.run(["dpkg-query", "-W", "-f=${Package} ${db:Status-Status}\\n"])
    return {line.split()[0] for line in result.stdout.decode().splitlines()
            if line.endswith(" installed")}


def install(system, deb, log):
    """apt-get installs the package and what it depends on; returns the
    packages that came with it."""
    before = installed_packages(system)
    shutil.copy(deb, system.path("/tmp"))
    inside = "/tmp/" + os.path.basename(deb)
    result = system.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", inside])
    log.write(output(result))
    check(result.returncode == 0, "apt-get install %s failed:\n%s" %
          (os.path.basename(deb), output(result)[-3000:]))
    added = installed_packages(system) - before
    print("apt-get install %s: %d packages" % (os.path.basename(deb), len(added)))
    return added


def check_batch(system):
    """The guide's first steps, then a cut with a backup."""
    result = system.run(["sh", "-c", "mkdir -p ~/.config/sivrane && "
                         "cp /usr/share/sivrane/Sivrane.ini ~/.config/sivrane/"])
    check(result.returncode == 0, "copying the example settings file failed:\n" + output(result))
    result = system.run(["sivrane-batch", "--list-servers"])
    check(result.returncode == 0 and SERVER in result.stdout.decode(errors="replace").split("\n"),
          "sivrane-batch --list-servers on the example (status %d):\n%s" %
          (result.returncode, output(result)))
    page = system.path("/root/site/page.html")
    os.makedirs(os.path.dirname(page))
    with open(page, "wb") as f:
        f.write(PAGE)
    result = system.run(["sivrane-batch", "--server", SERVER, "-r", "/root/site"])
    with open(page, "rb") as f:
        got = f.read()
    backup = page + ".bac"
    check(result.returncode == 0 and got == CUT, "sivrane-batch made %r of %r, not %r "
          "(status %d):\n%s" % (got, PAGE, CUT, result.returncode, output(result)))
    check(os.path.isfile(backup), "no backup beside the file")
    with open(backup, "rb") as f:
        check(f.read() == PAGE, "the backup is not the old content")
    print("sivrane-batch: %s" % result.stdout.decode(errors="replace").strip().replace("\n", " | "))


class Display:
    """An Xvfb of our own, with a cookie that the new system's root gets too."""

    def __init__(self, scratch):
        self.process = None
        self.auth = os.path.join(scratch, "Xauthority")
        for number in range(90, 200):
            if not os.path.exists("/tmp/.X%d-lock" % number) and \
                    not os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
        self.name = ":%d" % number
        result = run(["xauth", "-f", self.auth, "add", self.name, ".", secrets.token_hex(16)])
        check(result.returncode == 0, "xauth failed: " + output(result))

    def start(self, log):
        self.process = subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp",
             "-auth", self.auth], stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        for _ in range(100):
            if self.grab() is not None:
                return
            check(self.process.poll() is None, "Xvfb %s stopped at its start" % self.name)
            time.sleep(0.1)
        raise Failure("Xvfb %s did not answer" % self.name)

    def grab(self):
        """The screen's pixels as RGB bytes, or None."""
        result = run(["import", "-display", self.name, "-window", "root", "-depth", "8", "rgb:-"],
                     env=dict(os.environ, XAUTHORITY=self.auth))
        size = SCREEN[0] * SCREEN[1] * 3
        return result.stdout if result.returncode == 0 and len(result.stdout) == size else None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def screenshot(system, display, png, log):
    """Starts the window, waits until the screen shows it and stops
    changing, and keeps that screen as a PNG; returns its pixels."""
    window = subprocess.Popen(system.command(["sivrane"], {"DISPLAY": display.name}),
                              stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        previous, shot = None, None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            check(window.poll() is None, "sivrane stopped (status %s); see its log" % window.poll())
            shot = display.grab()
            # Something besides the empty black screen, the same twice.
            if shot and shot == previous and len(set(shot[i:i + 3] for i in
                                                     range(0, len(shot), 3 * 97))) > 2:
                break
            previous = shot
            time.sleep(0.5)
        else:
            raise Failure("the window did not show within a minute")
    finally:
        window.terminate()
        try:
            window.wait(10)
        except subprocess.TimeoutExpired:
            window.kill()
            window.wait()
    run(["convert", "-size", "%dx%d" % SCREEN, "-depth", "8", "rgb:-", png], input=shot)
    return shot


def check_window(system, display, out, log):
    check(os.path.isfile(system.path("/usr/share/qt6/translations/qtbase_ja.qm")),
          "Qt's Japanese translation (qtbase_ja.qm) is not installed")
    installed = [font for font in FONTS if system.run(
        ["dpkg-query", "-W", "-f=${db:Status-Status}", font]).stdout == b"installed"]
    check(installed, "none of %s is installed" % ", ".join(FONTS))
    japanese = system.run(["fc-list", ":lang=ja", "family"]).stdout.decode().split("\n")
    check(any(japanese), "fontconfig knows no Japanese font")

    with_font = screenshot(system, display, os.path.join(out, "with-font.png"), log)
    result = system.run(["dpkg", "--purge", "--force-depends"] + installed)
    check(result.returncode == 0, "dpkg --purge %s failed:\n%s" % (installed, output(result)))
    left = system.run(["fc-list", ":lang=ja", "family"]).stdout.decode().strip()
    check(not left, "with %s gone, fontconfig still knows Japanese fonts: %s" % (installed, left))
    without = screenshot(system, display, os.path.join(out, "without-font.png"), log)

    differing = sum(1 for i in range(0, len(with_font), 3) if with_font[i:i + 3] != without[i:i + 3])
    print("window: %d pixels differ with and without %s (%s/with-font.png, without-font.png)" %
          (differing, ", ".join(installed), out))
    check(differing >= 500, "the window looks the same without the Japanese font: "
          "its labels were not drawn with it")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("debs", nargs="+")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    if os.geteuid() != 0:
        print("skipped: debootstrap and chroot need root")
        return SKIP
    missing = [tool for tool in ("debootstrap", "chroot", "mount", "Xvfb", "xauth", "import",
                                 "convert") if not shutil.which(tool)]
    if missing:
        print("skipped: not installed: %s (scripts/install-deps.sh installs them)" % " ".join(missing))
        return SKIP
    source = archive()
    if not source:
        print("skipped: apt has no source for %s main to make the system from" % SUITE)
        return SKIP
    os.makedirs(args.out, exist_ok=True)
    out = os.path.abspath(args.out)
    debs = {run(["dpkg-deb", "-f", deb, "Package"]).stdout.decode().strip(): os.path.abspath(deb)
            for deb in args.debs}
    if sorted(debs) != ["sivrane", "sivrane-batch"]:
        print("FAILED: give the packages sivrane-batch and sivrane, not %s" % sorted(debs))
        return 1

    scratch = tempfile.mkdtemp(prefix="sivrane-debian12-", dir="/var/tmp")
    system = System(os.path.join(scratch, "root"))
    display = None
    status = 0
    with open(os.path.join(out, "log.txt"), "w") as log:
        try:
            print("debootstrap %s from %s" % (SUITE, source[0]))
            system.bootstrap(source[0], source[1], log)
            result = system.run(["apt-get", "update", "-q"])
            log.write(output(result))
            check(result.returncode == 0, "apt-get update failed:\n" + output(result)[-3000:])
            # The command line first, alone: it must work without Qt.
            qt = sorted(p for p in install(system, debs["sivrane-batch"], log)
                        if p.startswith(("libqt", "qt6")))
            check(not qt, "sivrane-batch brought Qt along: " + ", ".join(qt))
            check_batch(system)
            install(system, debs["sivrane"], log)
            display = Display(scratch)
            shutil.copy(display.auth, system.path("/root/.Xauthority"))
            log.flush()
            display.start(log)
            check_window(system, display, out, log)
            print("passed")
        except Skip as skip:
            print("skipped: %s" % skip)
            status = SKIP
        except Failure as failure:
            print("FAILED: %s (logs in %s)" % (failure, out))
            status = 1
        finally:
            if display:
                display.stop()
            system.remove(args.keep)
            if not os.path.exists(system.root):
                shutil.rmtree(scratch, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
