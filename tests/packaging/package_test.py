#!/usr/bin/env python3
"""The installed programs, as a user gets them.

    package_test.py install --build DIR --version V --cmake CMAKE [--gui]
        `cmake --install` into a scratch prefix, and the tree checked there.
    package_test.py deb --build DIR --version V --cpack CPACK
        The Debian package made with cpack in a scratch folder, installed
        with dpkg -i, checked in /usr and removed again, whatever happened.
        Needs root and dpkg; skips (77) without them, and when a package
        named sivrane is already known to dpkg, to leave it alone.

Both check the layout, `sivrane-batch --version`, the desktop entry
(desktop-file-validate, when installed), the manual pages (man, lexgrog),
the icons' sizes, and that the installed program finds its settings in
~/.config/sivrane/ and in $XDG_CONFIG_DIRS/sivrane/.
"""
import argparse
import io
import os
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile

SKIP = 77
ICON_SIZES = (32, 64, 128)
BATCH_FILES = ["bin/sivrane-batch", "share/man/man1/sivrane-batch.1",
               "share/sivrane/Sivrane.ini", "share/doc/sivrane/README.md"]
GUI_FILES = ["bin/sivrane", "share/man/man1/sivrane.1", "share/applications/sivrane.desktop"] + \
    ["share/icons/hicolor/%dx%d/apps/sivrane.png" % (s, s) for s in ICON_SIZES]


class Failure(Exception):
    pass


def run(command, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def check(condition, message):
    if not condition:
        raise Failure(message)


def expected_files(gui):
    return sorted(BATCH_FILES + (GUI_FILES if gui else []))


def check_layout(prefix, gui):
    for name in expected_files(gui):
        path = os.path.join(prefix, name)
        check(os.path.isfile(path), "missing: " + path)
        if name.startswith("bin/"):
            check(os.access(path, os.X_OK), "not executable: " + path)


def check_version(prefix, version):
    result = run([os.path.join(prefix, "bin/sivrane-batch"), "--version"])
    want = "sivrane-batch %s\n" % version
    check(result.returncode == 0 and result.stdout.decode() == want,
          "sivrane-batch --version gave %r (status %d), not %r" %
          (result.stdout, result.returncode, want))


def check_desktop_entry(prefix):
    validate = shutil.which("desktop-file-validate")
    if not validate:
        print("desktop-file-validate is not installed: the desktop entry is not validated")
        return
    path = os.path.join(prefix, "share/applications/sivrane.desktop")
    result = run([validate, path])
    output = (result.stdout + result.stderr).decode(errors="replace")
    # Hints too: one says, for example, that the menus cannot place the entry.
    check(result.returncode == 0 and not output.strip(),
          "desktop-file-validate %s:\n%s" % (path, output))


def check_manual_pages(prefix, gui):
    man = shutil.which("man")
    lexgrog = shutil.which("lexgrog")
    check(man and lexgrog, "man and lexgrog (man-db) are needed to check the manual pages")
    for page in ["sivrane-batch.1"] + (["sivrane.1"] if gui else []):
        path = os.path.join(prefix, "share/man/man1", page)
        # What lintian runs: every warning of groff shows on standard error.
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        result = run([man, "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path], env=env)
        check(result.returncode == 0 and not result.stderr,
              "man --warnings %s:\n%s" % (path, result.stderr.decode(errors="replace")))
        result = run([lexgrog, path])
        check(result.returncode == 0, "lexgrog finds no NAME line in %s: %s" %
              (path, (result.stdout + result.stderr).decode(errors="replace")))


def check_icons(prefix):
    for size in ICON_SIZES:
        path = os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/sivrane.png" % (size, size))
        with open(path, "rb") as f:
            head = f.read(26)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "not a PNG: " + path)
        width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
        check((width, height, depth, colour) == (size, size, 8, 6),
              "%s is %dx%d, depth %d, colour type %d; want %dx%d RGBA" %
              (path, width, height, depth, colour, size, size))


SETTINGS = "[ServerName]\nSNo=1\nSName00=T\n\n[T]\nSNo=1\nFChar00=CUT\nTChar00=END\nLChar00=%s\n"


def check_settings_lookup(prefix, scratch):
    """The program has no settings file beside it: it must find the user's,
    then the system's."""
    batch = os.path.join(prefix, "bin/sivrane-batch")
    for name in ("Sivrane.ini", "Sivrane2.ini"):
        beside = os.path.join(os.path.dirname(batch), name)
        check(not os.path.exists(beside), "a settings file is next to the program: " + beside)
    folders = {"home/.config/sivrane": "H", "system/sivrane": "S"}
    for folder, mark in folders.items():
        os.makedirs(os.path.join(scratch, folder))
        with open(os.path.join(scratch, folder, "Sivrane.ini"), "w") as f:
            f.write(SETTINGS % mark)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["XDG_CONFIG_DIRS"] = os.path.join(scratch, "system")
    for home, want in (("home", b"aHb"), ("nobody", b"aSb")):
        env["HOME"] = os.path.join(scratch, home)
        target = os.path.join(scratch, "file-%s.txt" % home)
        with open(target, "wb") as f:
            f.write(b"aCUTxENDb")
        result = run([batch, "--no-backup", target], env=env)
        with open(target, "rb") as f:
            got = f.read()
        check(result.returncode == 0 and got == want,
              "HOME=%s: sivrane-batch made %r of the file, not %r (status %d)\n%s" %
              (env["HOME"], got, want, result.returncode,
               (result.stdout + result.stderr).decode(errors="replace")))


def check_tree(prefix, version, gui, scratch):
    check_layout(prefix, gui)
    check_version(prefix, version)
    check_manual_pages(prefix, gui)
    if gui:
        check_desktop_entry(prefix)
        check_icons(prefix)
    check_settings_lookup(prefix, scratch)


def test_install(args, scratch):
    prefix = os.path.join(scratch, "prefix")
    result = run([args.cmake, "--install", args.build, "--prefix", prefix])
    check(result.returncode == 0, "cmake --install failed:\n" +
          (result.stdout + result.stderr).decode(errors="replace"))
    check_tree(prefix, args.version, args.gui, os.path.join(scratch, "lookup"))


def dpkg_status(package):
    """dpkg's state of the package; "" for one it does not know."""
    result = run(["dpkg-query", "-W", "-f=${db:Status-Status}", package])
    return result.stdout.decode().strip() if result.returncode == 0 else ""


def test_deb(args, scratch):
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return SKIP
    for tool in ("dpkg", "dpkg-deb", "dpkg-query"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    if dpkg_status("sivrane") not in ("", "not-installed"):
        print("skipped: dpkg already knows a package sivrane (%s); it is left alone" %
              dpkg_status("sivrane"))
        return SKIP

    out = os.path.join(scratch, "package")
    result = run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"),
                  "-B", out], cwd=scratch)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")] if os.path.isdir(out) else []
    check(result.returncode == 0 and len(debs) == 1, "cpack made no package:\n" +
          (result.stdout + result.stderr).decode(errors="replace"))
    deb = os.path.join(out, debs[0])
    fields = run(["dpkg-deb", "-f", deb, "Package", "Version"]).stdout.decode()
    check(fields == "Package: sivrane\nVersion: %s\n" % args.version,
          "the package says:\n" + fields)
    # What the package holds, and nothing more.
    tarball = run(["dpkg-deb", "--fsys-tarfile", deb]).stdout
    with tarfile.open(fileobj=io.BytesIO(tarball)) as tar:
        names = sorted(m.name for m in tar.getmembers() if not m.isdir())
    want = ["./usr/" + name for name in expected_files(True)]
    check(names == want, "the package holds:\n  %s\nnot:\n  %s" %
          ("\n  ".join(names), "\n  ".join(want)))

    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    left_behind = None
    try:
        # dpkg installs no dependency: with one missing it stops with
        # "dependency problems" and leaves the package unconfigured.
        result = run(["dpkg", "-i", deb], env=env)
        check(result.returncode == 0,
              "dpkg -i %s failed (status %d); are its dependencies installed?\n%s" %
              (deb, result.returncode, (result.stdout + result.stderr).decode(errors="replace")))
        check(dpkg_status("sivrane") == "installed", "dpkg -i left sivrane " +
              dpkg_status("sivrane"))
        check_tree("/usr", args.version, True, os.path.join(scratch, "lookup"))
    finally:
        # Purge rather than only remove: dpkg then forgets the package.
        result = run(["dpkg", "--purge", "sivrane"], env=env)
        status = dpkg_status("sivrane")
        if result.returncode != 0 or status not in ("", "not-installed"):
            left_behind = "dpkg --purge sivrane failed (status %d, left %r): remove it by hand\n%s" \
                % (result.returncode, status, (result.stdout + result.stderr).decode(errors="replace"))
            print("FAILED: " + left_behind)
    check(not left_behind, left_behind)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("install", "deb"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--cpack")
    parser.add_argument("--gui", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    # A stop request still runs the clean-up of the deb test.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    with tempfile.TemporaryDirectory(prefix="sivrane-package-") as scratch:
        try:
            status = test_install(args, scratch) if args.mode == "install" else \
                test_deb(args, scratch)
        except Failure as failure:
            print("FAILED: %s" % failure)
            return 1
    if status != SKIP:
        print("passed")
    return status or 0


if __name__ == "__main__":
    sys.exit(main())
