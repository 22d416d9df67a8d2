#!/usr/bin/env python3
"""The service's exposure as systemd itself rates it: `systemd-analyze security --offline=yes`
on the unit the package installs, its figure printed and held below 7 (systemd's "MEDIUM" and
better). Also that the unit makes what it creates private (UMask=0077) and that systemd reads
every directive it has.

Usage: service_security.py UNIT"""
import re
import subprocess
import sys

LIMIT = 7.0


def main():
    unit = sys.argv[1]
    run = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", unit],
                         capture_output=True, text=True)
    out = run.stdout + run.stderr
    m = re.search(r"Overall exposure level for \S+: (\d+\.\d+) (\w+)", out)
    if not m:
        print(out)
        sys.exit("no exposure level in systemd-analyze's answer")
    level = float(m.group(1))
    print("dovrek.service: %s %s (systemd-analyze security --offline=yes)" % (m.group(1),
                                                                               m.group(2)))
    failed = []
    if level >= LIMIT:
        failed.append("exposure %.1f, wanted below %.1f" % (level, LIMIT))
    umask = [l for l in out.splitlines() if re.search(r"\bUMask=", l)]
    if not umask or not umask[0].lstrip().startswith("\u2713"):
        failed.append("files it creates are not private: %s" % umask)
    # A directive systemd does not know is dropped with a warning, and would count for nothing.
    for line in out.splitlines():
        if "Unknown key" in line or "Failed to parse" in line or "Unknown lvalue" in line:
            failed.append(line.strip())
    if failed:
        print(out)
        sys.exit("\n".join(failed))


if __name__ == "__main__":
    main()
