#!/usr/bin/env python3
"""The installed programs, as a user gets them.

    package_test.py install --build DIR --source DIR --version V --cmake CMAKE [--gui]
        `cmake --install` into a scratch prefix, and the tree checked there.
    package_test.py deb --build DIR --source DIR --version V --cpack CPACK --gui
        The two Debian packages made with cpack in a scratch folder: what
        each holds and depends on, and lintian --pedantic on both (no
        error, warning or pedantic tag). Then, as root, both installed with
        dpkg -i, checked in /usr and purged again, whatever happened;
        without root, or when dpkg already knows one of them (it is left
        alone), the install is skipped (77).
    package_test.py source --build DIR --source DIR --version V --cpack CPACK --gui
        The source package (debian/) of a copy of the sources: dpkg-source
        -b and `dpkg-buildpackage -us -uc -b` succeed, lintian --pedantic
        finds nothing in the source package or the binary ones, and these
        are the two CPack makes, with the same files and fields. Then, as
        for deb, installed, checked and purged (as root).

Both check the layout, the shells' completions (completion_test.py on the
installed tree), `sivrane-batch --version`, the desktop entry
(desktop-file-validate, when installed), the manual pages (man, lexgrog),
the icons' sizes, the copyright file (the licence of LICENSE) and the
changelog, and that the installed program finds its settings in
~/.config/sivrane/ and in $XDG_CONFIG_DIRS/sivrane/.
"""
import argparse
import gzip
import io
import os
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import time

SKIP = 77
ICON_SIZES = (32, 48, 64, 128)
DOCS = ["copyright", "changelog.gz"]
# Where each shell looks for them.
COMPLETIONS = ["share/bash-completion/completions/sivrane-batch",
               "share/zsh/vendor-completions/_sivrane-batch",
               "share/fish/vendor_completions.d/sivrane-batch.fish"]
# What each package holds, below the prefix; the command line's alone
# without the window.
FILES = {
    "sivrane-batch": ["bin/sivrane-batch", "share/man/man1/sivrane-batch.1.gz",
                      "share/sivrane/Sivrane.ini", "share/doc/sivrane-batch/README.md",
                      "share/doc/sivrane-batch/examples/Sivrane.ini"] +
    COMPLETIONS +
    ["share/doc/sivrane-batch/" + name for name in DOCS] +
    ["share/ansible/collections/ansible_collections/sivrane/batch/" + name
     for name in ("galaxy.yml", "meta/runtime.yml", "plugins/modules/cut.py")],
    "sivrane": ["bin/sivrane", "share/man/man1/sivrane.1.gz", "share/applications/sivrane.desktop"] +
    ["share/icons/hicolor/%dx%d/apps/sivrane.png" % (s, s) for s in ICON_SIZES] +
    ["share/doc/sivrane/" + name for name in DOCS],
}
# All the command line may need: no Qt.
BATCH_LIBRARIES = {"libc6", "libstdc++6", "libgcc-s1", "libacl1", "libattr1"}
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


class Failure(Exception):
    pass


def run(command, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def check(condition, message):
    if not condition:
        raise Failure(message)


def packages(gui):
    return ["sivrane-batch"] + (["sivrane"] if gui else [])


def expected_files(gui):
    return sorted(name for package in packages(gui) for name in FILES[package])


def check_layout(prefix, gui):
    for name in expected_files(gui):
        path = os.path.join(prefix, name)
        check(os.path.isfile(path), "missing: " + path)
        # A link stays inside the tree wherever it is installed.
        if os.path.islink(path):
            check(not os.readlink(path).startswith("/") and
                  os.path.realpath(path).startswith(os.path.realpath(prefix) + "/"),
                  "%s links to %s, out of the tree" % (path, os.readlink(path)))
        if name.startswith("bin/"):
            check(os.access(path, os.X_OK), "not executable: " + path)


def check_version(prefix, args):
    """The installed program is the one built, of the packages' version."""
    want = run([os.path.join(args.build, "bin/sivrane-batch"), "--version"]).stdout
    result = run([os.path.join(prefix, "bin/sivrane-batch"), "--version"])
    check(result.returncode == 0 and result.stdout == want and
          want.decode() == "sivrane-batch %s\n" % args.version,
          "sivrane-batch --version gave %r (status %d), not %r of version %s" %
          (result.stdout, result.returncode, want, args.version))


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
    for page in [package + ".1.gz" for package in packages(gui)]:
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


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file as dicts, each
    field's continuation lines unfolded (" ." is an empty line)."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields, name = {}, None
        for line in block.split("\n"):
            if line.startswith(" "):
                check(name, "a continuation line opens a paragraph: %r" % line)
                fields[name] += "\n" + ("" if line == " ." else line[1:])
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def check_docs(prefix, args):
    """Each package's copyright file gives the licence of LICENSE, its
    changelog starts at the packages' version, and the guide for users is
    the documentation installed."""
    with open(os.path.join(args.source, "LICENSE")) as f:
        licence = f.read()
    holder = [line for line in licence.split("\n") if line.startswith("Copyright (c) ")]
    check(len(holder) == 1, "LICENSE has no single copyright line")
    text = licence.split(holder[0] + "\n", 1)[1].strip()
    for package in packages(args.gui):
        doc = os.path.join(prefix, "share/doc", package)
        with open(os.path.join(doc, "copyright")) as f:
            header, *files = dep5_paragraphs(f.read())
        check(header.get("Format") == DEP5_FORMAT, "%s/copyright: Format is %r" %
              (doc, header.get("Format")))
        everything = [p for p in files if p.get("Files") == "*"]
        check(len(everything) == 1, "%s/copyright: no single Files: * paragraph" % doc)
        name, _, body = everything[0].get("License", "").partition("\n")
        check(name == "Expat" and body == text and
              everything[0].get("Copyright") == holder[0][len("Copyright (c) "):],
              "%s/copyright does not give the licence and copyright of LICENSE:\n%s" %
              (doc, everything[0]))
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            top = f.readline()
        check(top.startswith("sivrane (%s) " % args.version),
              "%s/changelog.gz starts with %r, not version %s" % (doc, top, args.version))
    with open(os.path.join(args.source, "docs/user/README.md"), "rb") as f:
        guide = f.read()
    with open(os.path.join(prefix, "share/doc/sivrane-batch/README.md"), "rb") as f:
        check(f.read() == guide, "the README installed is not the guide for users")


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
    # Installed in /usr/bin, a settings file put beside the program is not
    # its own: it is never read. (Only for a moment, and never over one.)
    planted = None
    if prefix == "/usr" and os.geteuid() == 0:
        planted = os.path.join(os.path.dirname(batch), "Sivrane.ini")
        with open(planted, "x") as f:
            f.write(SETTINGS % "B")
    try:
        check_lookups(batch, scratch, env)
    finally:
        if planted:
            os.unlink(planted)


def check_lookups(batch, scratch, env):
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


def check_completions(prefix):
    """The shells complete from the files where they are installed."""
    test = os.path.join(os.path.dirname(os.path.abspath(__file__)), "completion_test.py")
    result = run([sys.executable, test, "--share", os.path.join(prefix, "share"),
                  "--exe", os.path.join(prefix, "bin/sivrane-batch")])
    check(result.returncode == 0, "the installed completions:\n" + output(result))


def check_tree(prefix, args, scratch):
    check_layout(prefix, args.gui)
    check_completions(prefix)
    check_version(prefix, args)
    check_manual_pages(prefix, args.gui)
    check_docs(prefix, args)
    if args.gui:
        check_desktop_entry(prefix)
        check_icons(prefix)
    check_settings_lookup(prefix, scratch)


def test_install(args, scratch):
    prefix = os.path.join(scratch, "prefix")
    result = run([args.cmake, "--install", args.build, "--prefix", prefix])
    check(result.returncode == 0, "cmake --install failed:\n" +
          (result.stdout + result.stderr).decode(errors="replace"))
    check_tree(prefix, args, os.path.join(scratch, "lookup"))


def dpkg_status(package):
    """dpkg's state of the package; "" for one it does not know."""
    result = run(["dpkg-query", "-W", "-f=${db:Status-Status}", package])
    return result.stdout.decode().strip() if result.returncode == 0 else ""


def dpkg(arguments, env):
    """dpkg with the arguments, waiting up to two minutes while another
    program (apt, a test of another build) holds its lock."""
    for _ in range(60):
        result = run(["dpkg"] + arguments, env=env)
        if b"locked by another process" not in result.stderr:
            break
        time.sleep(2)
    return result


def output(result):
    return (result.stdout + result.stderr).decode(errors="replace")


def make_debs(args, scratch):
    """{package name: .deb path} of what cpack makes from the build."""
    out = os.path.join(scratch, "package")
    result = run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"),
                  "-B", out], cwd=scratch)
    debs = [os.path.join(out, f) for f in os.listdir(out) if f.endswith(".deb")] \
        if os.path.isdir(out) else []
    check(result.returncode == 0 and debs, "cpack made no package:\n" + output(result))
    made = {run(["dpkg-deb", "-f", deb, "Package"]).stdout.decode().strip(): deb for deb in debs}
    check(sorted(made) == sorted(packages(args.gui)), "cpack made %s" % sorted(made))
    return made


def depends(deb):
    """The Depends field as a list of alternatives, each a list of names."""
    field = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.decode()
    return [[a.split("(")[0].strip() for a in group.split("|")]
            for group in field.replace("\n", " ").split(",") if group.strip()]


def check_deb(package, deb, args):
    version = run(["dpkg-deb", "-f", deb, "Version"]).stdout.decode().strip()
    check(version == args.version, "%s has version %r, not %s" % (package, version, args.version))
    tarball = run(["dpkg-deb", "--fsys-tarfile", deb]).stdout
    with tarfile.open(fileobj=io.BytesIO(tarball)) as tar:
        names = sorted(m.name for m in tar.getmembers() if not m.isdir())
    want = sorted("./usr/" + name for name in FILES[package])
    check(names == want, "%s holds:\n  %s\nnot:\n  %s" %
          (package, "\n  ".join(names), "\n  ".join(want)))
    if package == "sivrane-batch":
        extra = {name for group in depends(deb) for name in group} - BATCH_LIBRARIES
        check(not extra, "sivrane-batch depends on more than the C and C++ runtimes, "
              "libacl and libattr: %s" % sorted(extra))
    else:
        field = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.decode()
        check("sivrane-batch (= %s)" % args.version in field,
              "sivrane does not depend on sivrane-batch of its own version: " + field)


def check_lintian(debs):
    lintian = shutil.which("lintian")
    check(lintian, "lintian is not installed (scripts/install-deps.sh installs it)")
    # Info tags are shown, not counted; an override would hide a tag.
    result = run([lintian, "--pedantic", "--display-info",
                  "--fail-on", "error,warning,pedantic,override"] + sorted(debs.values()))
    print(output(result).strip())
    check(result.returncode == 0, "lintian --pedantic found faults (status %d)" % result.returncode)


def test_deb(args, scratch):
    for tool in ("dpkg", "dpkg-deb", "dpkg-query"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    debs = make_debs(args, scratch)
    for package, deb in debs.items():
        check_deb(package, deb, args)
    check_lintian(debs)
    return install_and_purge(debs, args, scratch)


def copy_sources(source, target):
    """The sources as a fresh checkout has them: no build folders, no
    version control, nothing a build of debian/ left."""
    left_out = {"debian/build", "debian/.debhelper", "debian/sivrane", "debian/sivrane-batch",
                "debian/files", "debian/tmp"}

    def ignore(folder, names):
        relative = os.path.relpath(folder, source)
        out = set()
        for name in names:
            path = os.path.normpath(os.path.join(relative, name))
            if (relative == "." and (name.startswith("build") or name.startswith("obj-"))) or \
                    name in (".git", "__pycache__", ".cache") or path in left_out or \
                    path.endswith(".substvars") or path.endswith(".debhelper.log"):
                out.add(name)
        return out
    shutil.copytree(source, target, symlinks=True, ignore=ignore)


def control_fields(deb):
    """The fields two builds of one package must agree on; Depends as sets
    of alternatives, whatever their order and versions."""
    fields = {}
    for name in ("Package", "Version", "Architecture", "Section", "Priority", "Recommends",
                 "Description"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.decode().strip()
    fields["Depends"] = sorted(sorted(group) for group in depends(deb))
    return fields


def test_source(args, scratch):
    for tool in ("dpkg-buildpackage", "dpkg-source", "dh", "lintian"):
        check(shutil.which(tool), "%s is not installed (scripts/install-deps.sh installs it)" %
              tool)
    tree = os.path.join(scratch, "sivrane-%s" % args.version)
    copy_sources(args.source, tree)
    result = run(["dpkg-source", "-b", os.path.basename(tree)], cwd=scratch)
    check(result.returncode == 0, "dpkg-source -b failed:\n" + output(result))
    jobs = os.environ.get("JOBS") or str(os.cpu_count() or 1)
    result = run(["dpkg-buildpackage", "-us", "-uc", "-b", "-j" + jobs], cwd=tree)
    check(result.returncode == 0, "dpkg-buildpackage -us -uc -b failed (status %d):\n%s" %
          (result.returncode, output(result)[-6000:]))

    debs = {}
    for name in os.listdir(scratch):
        if name.endswith(".deb"):
            path = os.path.join(scratch, name)
            debs[run(["dpkg-deb", "-f", path, "Package"]).stdout.decode().strip()] = path
    check(sorted(debs) == sorted(packages(args.gui)),
          "dpkg-buildpackage made %s, not %s" % (sorted(debs), packages(args.gui)))
    for package, deb in debs.items():
        check_deb(package, deb, args)
    changes = [os.path.join(scratch, n) for n in os.listdir(scratch) if n.endswith(".changes")]
    dsc = [os.path.join(scratch, n) for n in os.listdir(scratch) if n.endswith(".dsc")]
    check(len(changes) == 1 and len(dsc) == 1, "no single .changes and .dsc: %s" %
          sorted(os.listdir(scratch)))
    lintian = run(["lintian", "--pedantic", "--display-info",
                   "--fail-on", "error,warning,pedantic,override", changes[0], dsc[0]])
    print(output(lintian).strip())
    check(lintian.returncode == 0, "lintian --pedantic found faults (status %d)" %
          lintian.returncode)

    # The same packages as CPack's.
    os.mkdir(os.path.join(scratch, "cpack"))
    cpack = make_debs(args, os.path.join(scratch, "cpack"))
    for package in debs:
        ours, theirs = control_fields(debs[package]), control_fields(cpack[package])
        differ = {k: (ours[k], theirs[k]) for k in ours if ours[k] != theirs[k]}
        check(not differ, "%s from debian/ and from CPack differ (debian/, CPack): %s" %
              (package, differ))
    return install_and_purge(debs, args, scratch)


def install_and_purge(debs, args, scratch):
    if os.geteuid() != 0:
        print("the packages are not installed: that needs root")
        return SKIP
    known = [p for p in debs if dpkg_status(p) not in ("", "not-installed")]
    if known:
        print("the packages are not installed: dpkg already knows %s, which is left alone" %
              ", ".join("%s (%s)" % (p, dpkg_status(p)) for p in known))
        return SKIP

    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    left_behind = None
    try:
        # dpkg installs no dependency: with one missing it stops with
        # "dependency problems" and leaves the package unconfigured.
        result = dpkg(["-i"] + sorted(debs.values()), env)
        check(result.returncode == 0,
              "dpkg -i failed (status %d); are the dependencies installed?\n%s" %
              (result.returncode, output(result)))
        for package in debs:
            check(dpkg_status(package) == "installed",
                  "dpkg -i left %s %s" % (package, dpkg_status(package)))
        check_tree("/usr", args, os.path.join(scratch, "lookup"))
    finally:
        # Purge rather than only remove: dpkg then forgets the packages.
        result = dpkg(["--purge"] + sorted(debs), env)
        left = {p: dpkg_status(p) for p in debs if dpkg_status(p) not in ("", "not-installed")}
        if result.returncode != 0 or left:
            left_behind = "dpkg --purge failed (status %d, left %s): remove them by hand\n%s" \
                % (result.returncode, left, output(result))
            print("FAILED: " + left_behind)
    check(not left_behind, left_behind)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("install", "deb", "source"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--cpack")
    parser.add_argument("--gui", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.source = os.path.abspath(args.source)
    # A stop request still runs the clean-up of the deb test.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    with tempfile.TemporaryDirectory(prefix="sivrane-package-") as scratch:
        try:
            test = {"install": test_install, "deb": test_deb, "source": test_source}
            status = test[args.mode](args, scratch)
        except Failure as failure:
            print("FAILED: %s" % failure)
            return 1
    if status != SKIP:
        print("passed")
    return status or 0


if __name__ == "__main__":
    sys.exit(main())
