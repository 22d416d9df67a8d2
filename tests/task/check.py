#!/usr/bin/env python3
"""The shipped task definition, Dovrek.task.xml: its bytes are what Task Scheduler exports
(UTF-16 little-endian with the byte-order mark, CR LF), it holds each setting a nightly
unattended unload needs, and Wine's schtasks imports it.

Wine 8 registers the task but reads only part of a definition: it keeps the settings below
(KEPT), which the test finds in the stored task, and names each element or value it does not
understand. Every such name must be one of WINE_SKIPS (parts Wine does not implement yet);
a misspelt element or value of ours shows up there and fails the test.

Usage: check.py --task build/win32/Dovrek.task.xml --prefix DIR --wine-run scripts/wine-run.sh
"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
TASK_NAME = "Dovrek nightly"

# What the definition must say: (path below <Task>, expected text).
EXPECTED = [
    ("t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval", "1"),
    ("t:Principals/t:Principal/t:LogonType", "Password"),
    ("t:Principals/t:Principal/t:RunLevel", "HighestAvailable"),
    ("t:Settings/t:MultipleInstancesPolicy", "StopExisting"),
    ("t:Settings/t:ExecutionTimeLimit", "PT8H"),
    ("t:Settings/t:StartWhenAvailable", "true"),
    ("t:Settings/t:DisallowStartIfOnBatteries", "false"),
    ("t:Settings/t:StopIfGoingOnBatteries", "false"),
    ("t:Settings/t:AllowHardTerminate", "true"),
    ("t:Settings/t:Enabled", "true"),
    ("t:Actions/t:Exec/t:Command", r"C:\Dovrek\Dovrek.exe"),
]

# The settings Wine 8 reads and writes back into the task it stores.
KEPT = ["ExecutionTimeLimit", "StartWhenAvailable", "DisallowStartIfOnBatteries",
        "StopIfGoingOnBatteries", "AllowHardTerminate", "Priority", "Enabled"]

# What Wine 8 names as not understood although it is right: it reads no triggers, actions or
# idle settings, and of the principal and the instance policy only other values.
WINE_SKIPS = {
    ("Task element", e) for e in
    ["CalendarTrigger", "StartBoundary", "ScheduleByDay", "DaysInterval", "Exec", "Command"]
} | {
    ("Settings element", "StopOnIdleEnd"), ("Settings element", "RestartOnIdle"),
    ("LogonType", "Password"), ("RunLevel", "HighestAvailable"),
    ("MultipleInstancesPolicy", "StopExisting"),
}

failures = []


def fail(message):
    failures.append(message)
    print("task check: " + message, file=sys.stderr)


def parse(data, what):
    """The XML of a byte string, as its byte-order mark says."""
    if data.startswith(b"\xef\xbb\xbf"):
        text = data[3:].decode("utf-8")
    elif data.startswith(b"\xff\xfe"):
        text = data[2:].decode("utf-16-le")
    else:
        text = data.decode("utf-8")
    # ElementTree refuses a declaration naming an encoding for text already decoded.
    text = re.sub(r"^<\?xml[^>]*\?>", "", text)
    try:
        return ET.fromstring(text)
    except ET.ParseError as e:
        fail("%s is not well-formed XML: %s" % (what, e))
        return None


def check_bytes(data):
    if not data.startswith(b"\xff\xfe"):
        fail("the file does not begin with the UTF-16 little-endian byte-order mark")
        return
    text = data[2:].decode("utf-16-le")
    if not text.startswith('<?xml version="1.0" encoding="UTF-16"?>\r\n'):
        fail("the file does not begin with an XML declaration of UTF-16")
    if re.search(r"(?<!\r)\n", text):
        fail("a line of the file does not end in CR LF")


def check_definition(task):
    if task.tag != "{%s}Task" % NS["t"] or task.get("version") != "1.2":
        fail("the root is not a Task of schema version 1.2: %s %s" % (task.tag, task.attrib))
    for path, want in EXPECTED:
        got = task.findtext(path, namespaces=NS)
        if got != want:
            fail("%s is %r, wanted %r" % (path, got, want))
    # The process's priority class is normal only for task priorities 4 to 6 (7 is the default).
    priority = task.findtext("t:Settings/t:Priority", namespaces=NS)
    if priority not in ("4", "5", "6"):
        fail("Settings/Priority is %r, wanted one of 4, 5, 6 (normal priority)" % priority)
    start = task.findtext("t:Triggers/t:CalendarTrigger/t:StartBoundary", namespaces=NS) or ""
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT02:00:00", start):
        fail("the trigger starts at %r, not at 02:00:00 local time" % start)
    trigger_list = task.find("t:Triggers", NS)
    triggers = [] if trigger_list is None else list(trigger_list)
    if len(triggers) != 1:
        fail("%d triggers, wanted the one daily trigger" % len(triggers))
    # Task Scheduler reads a trigger's elements in the schema's order.
    order = [c.tag.split("}")[1] for c in triggers[0]] if triggers else []
    if order != ["StartBoundary", "ScheduleByDay"]:
        fail("the trigger holds %s, wanted StartBoundary, ScheduleByDay" % order)
    principal = task.find("t:Principals/t:Principal", NS)
    actions = task.find("t:Actions", NS)
    if principal is None or actions is None or actions.get("Context") != principal.get("id"):
        fail("the actions do not run as the task's principal")


def wine(args, prefix, wine_run, debug="-all"):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG=debug)
    return subprocess.run(["bash", wine_run] + args, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")


def check_import(task_file, task, prefix, wine_run):
    stored_path = os.path.join(prefix, "drive_c", "windows", "system32", "tasks", TASK_NAME)
    if os.path.exists(stored_path):
        os.remove(stored_path)
    wine(["net", "start", "Schedule"], prefix, wine_run)  # already running is fine
    windows_path = "Z:" + os.path.abspath(task_file).replace("/", "\\")
    run = wine(["schtasks", "/Create", "/XML", windows_path, "/TN", TASK_NAME, "/F"], prefix,
               wine_run, debug="fixme+taskschd")
    if run.returncode != 0:
        fail("schtasks /Create /XML failed (%d):\n%s" % (run.returncode, run.stdout))
        return
    if not os.path.exists(stored_path):
        fail("schtasks stored no task %r" % TASK_NAME)
        return
    with open(stored_path, "rb") as f:
        stored = parse(f.read(), "the stored task")
    if stored is None:
        return
    for name in KEPT:
        want = task.findtext("t:Settings/t:" + name, namespaces=NS)
        got = stored.findtext("t:Settings/t:" + name, namespaces=NS)
        if got != want:
            fail("the stored task has %s %r, the file %r" % (name, got, want))
    complaints = set(re.findall(r'unhandled (\w+(?: element)?) L"([^"]*)"', run.stdout))
    for kind, value in sorted(complaints - WINE_SKIPS):
        fail("Wine did not understand %s %r" % (kind, value))
    print("task check: imported as %r; Wine kept %s" % (TASK_NAME, ", ".join(KEPT)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--task", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--wine-run", required=True)
    opts = parser.parse_args()
    opts.prefix = os.path.abspath(opts.prefix)
    with open(opts.task, "rb") as f:
        data = f.read()
    check_bytes(data)
    task = parse(data, opts.task)
    if task is not None:
        check_definition(task)
        check_import(opts.task, task, opts.prefix, opts.wine_run)
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=opts.prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if failures:
        return 1
    print("task check: %s holds every setting and imports under Wine" % opts.task)
    return 0


if __name__ == "__main__":
    sys.exit(main())
