#!/usr/bin/env python3
"""A one-node Ceph cluster with its S3 gateway on the loopback, for the upload tests.

  radosgw.py start FOLDER KEY_ID SECRET   cluster and gateway up; FOLDER/info says "rgw=PORT"
  radosgw.py stop FOLDER                  every daemon of it ended, its data removed

One monitor, one bluestore OSD on a sparse file, every pool of one copy, messenger v2 on
127.0.0.1 in a port range of its own, no cephx (the gateway checks the S3 signatures itself),
and radosgw with the beast frontend. Everything lives in FOLDER: configuration, data, logs,
sockets; nothing of the machine's own /etc/ceph or /var/lib/ceph is read or written.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import uuid

DAEMONS = ("mon", "osd", "rgw")


def free(port):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def port_range(count):
    """A run of `count` ports nobody holds, below the kernel's ephemeral range."""
    base = 20000 + (os.getpid() * 37) % 10000
    for _ in range(200):
        if all(free(p) for p in range(base, base + count)):
            return base
        base = 20000 + (base + count * 7 - 20000) % 12000
    sys.exit("radosgw: no free run of ports")


def run(folder, *args, **kwargs):
    with open(os.path.join(folder, "log", "setup.log"), "ab") as log:
        log.write(("$ " + " ".join(args) + "\n").encode())
        log.flush()
        return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=kwargs.pop("stdout", log),
                              stderr=log, check=True, **kwargs)


def wait_port(port, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("radosgw: %s does not listen on %d" % (what, port))


def start(folder, key_id, secret):
    stop(folder)
    for sub in ("run", "log", "mon", "osd"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    base = port_range(16)
    mon_port, rgw_port = base, base + 15
    fsid = str(uuid.uuid4())
    conf = os.path.join(folder, "ceph.conf")
    with open(conf, "w") as f:
        f.write("""[global]
fsid = {fsid}
mon_host = v2:127.0.0.1:{mon}
mon_initial_members = a
public_addr = 127.0.0.1
ms_bind_msgr1 = false
ms_bind_msgr2 = true
# Without cephx there is no session key: the daemons speak to the monitor unencrypted too.
ms_mon_client_mode = crc
ms_bind_port_min = {low}
ms_bind_port_max = {high}
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
mon_allow_pool_size_one = true
# The tests write little: a disk nearly full (a build machine's) does not stop the monitor.
mon_data_avail_crit = -1
mon_data_avail_warn = 0
mon_warn_on_pool_no_redundancy = false
osd_crush_chooseleaf_type = 0
run_dir = {d}/run
admin_socket = {d}/run/$name.asok
pid_file = {d}/run/$name.pid
log_file = {d}/log/$name.log
keyring = {d}/keyring
mon_data = {d}/mon/$id
osd_data = {d}/osd/$id
osd_objectstore = bluestore
bluestore_block_path = {d}/osd/$id.block
bluestore_block_create = true
bluestore_block_size = 4294967296
bluestore_fsck_on_mkfs = false
bluestore_cache_autotune = false
bluestore_cache_size = 268435456
osd_memory_target = 939524096
osd_op_num_shards = 2
osd_op_num_threads_per_shard = 1
mon_osd_min_in_ratio = 0
rgw_frontends = beast endpoint=127.0.0.1:{rgw}
rgw_thread_pool_size = 64
rgw_enable_usage_log = false
rgw_max_put_size = 5368709120
""".format(fsid=fsid, mon=mon_port, low=base + 1, high=base + 14, d=folder, rgw=rgw_port))
    ceph = ["-c", conf]
    # An empty keyring: cephx is off, but the tools want a file of that name.
    open(os.path.join(folder, "keyring"), "w").close()
    monmap = os.path.join(folder, "monmap")
    run(folder, "monmaptool", "--create", "--clobber", "--fsid", fsid, "--addv", "a",
        "[v2:127.0.0.1:%d]" % mon_port, monmap)
    run(folder, "ceph-mon", *ceph, "--mkfs", "-i", "a", "--monmap", monmap)
    run(folder, "ceph-mon", *ceph, "-i", "a")
    wait_port(mon_port, 30, "the monitor")
    osd_uuid = str(uuid.uuid4())
    os.makedirs(os.path.join(folder, "osd", "0"), exist_ok=True)
    run(folder, "ceph", *ceph, "osd", "new", osd_uuid, "0")
    run(folder, "ceph-osd", *ceph, "-i", "0", "--mkfs", "--osd-uuid", osd_uuid)
    run(folder, "ceph-osd", *ceph, "-i", "0")
    # The gateway makes its pools as it starts; it waits for the OSD meanwhile.
    run(folder, "radosgw", *ceph, "-n", "client.rgw")
    run(folder, "radosgw-admin", *ceph, "user", "create", "--uid=dovrek", "--display-name=Dovrek",
        "--access-key=" + key_id, "--secret-key=" + secret, stdout=subprocess.DEVNULL)
    wait_port(rgw_port, 60, "radosgw")
    with open(os.path.join(folder, "info"), "w") as f:
        f.write("rgw=%d\n" % rgw_port)


def pids(folder):
    out = []
    for name in ("mon.a", "osd.0", "client.rgw"):
        try:
            with open(os.path.join(folder, "run", name + ".pid")) as f:
                out.append(int(f.read().split()[0]))
        except (OSError, ValueError, IndexError):
            pass
    return out


def stop(folder):
    running = []
    for pid in pids(folder):
        try:
            os.kill(pid, signal.SIGTERM)
            running.append(pid)
        except ProcessLookupError:
            pass
    end = time.time() + 20
    for pid in running:
        while time.time() < end:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for sub in ("mon", "osd", "run"):
        shutil.rmtree(os.path.join(folder, sub), ignore_errors=True)
    try:
        os.remove(os.path.join(folder, "info"))
    except OSError:
        pass


def main():
    verb, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    if verb == "start":
        start(folder, sys.argv[3], sys.argv[4])
    elif verb == "stop":
        stop(folder)
    else:
        sys.exit("radosgw: start or stop")


if __name__ == "__main__":
    main()
