#!/usr/bin/env python3
"""kerv32 against its peers, side by side, with a warm cache or a cold one.

Builds a synthetic tree (bench/make_tree.py), or reuses the one a former run
made in the same --work directory with the same parameters, then, interleaved
over several rounds (the order of the peers turning each round), times each
peer selecting '*.tmp' in it:

  simulate  kerv32      kerv32 -S -R 'T/*.tmp'
            kerv32-1t   the same with KERV32_THREADS=0 (no helper threads)
            kerv32-age  kerv32 -S -O9999-01-01 -R 'T/*.tmp' (every file was written
                        before: the same files, each one's age compared)
            find        find T -iname '*.tmp' -print
            find-sizes  find T -iname '*.tmp' -printf '%p %s\\n'
            floor       bench/minimal_loop.c -S T (getdents64 + fstatat)
            fd          fd --hidden --no-ignore --type f --type l --ignore-case
                        --glob '*.tmp' T (fdfind on Debian; left out with a
                        note where it is not installed)
  delete    kerv32      kerv32 -R 'T/*.tmp'
            kerv32-1t   the same with KERV32_THREADS=0
            kerv32-age  kerv32 -O9999-01-01 -R 'T/*.tmp'
            find        find T -iname '*.tmp' -delete -print
            floor       bench/minimal_loop.c T (getdents64 + fstatat + unlinkat)

with output to a file, the tree restored from a hard-linked copy outside the
timed region; then the deletion again with output to a pipe that cat reads
(kerv32 ... | cat > /dev/null), where kerv32 looks for a reader that has gone
before each removal.

--trash (root only) measures the moves to the trash instead, on an ext4
file system in a file on a loop device and on a tmpfs, each mounted under
the work directory, with --trash-files files of one byte (100,000; no two
of one name) in 100 directories:

  trash     kerv32      kerv32 -T -R 'T/*.tmp' (into the mount's .Trash-0)
            floor       bench/trash_loop.c T (getdents64 + fstatat + an
                        info file, O_EXCL, written and closed + renameat2
                        RENAME_NOREPLACE; one syncfs at the end)
            gio         find T -name '*.tmp' -print0 | xargs -0 gio trash
                        (ext4 only: gio refuses tmpfs; left out with a note
                        where gio is not installed)
            delete      kerv32 -R 'T/*.tmp', the same files deleted

each run on a hard-linked copy of the tree, with the trash emptied and the
file system synced outside the timed region; it prints the medians, peak
RSS, and kerv32 -T's ratios to the floor, to gio and to its own deletion.

--cpu N runs the peers of one thread (kerv32-1t, find, find-sizes, the
floor) on processor N: where processors differ in speed, as a shared virtual
machine's may, such a peer's time follows the processor it lands on, and
its rounds fall in two groups. kerv32 with helpers, and fd, run where the
system puts them.

--peers times only the peers it names (kerv32 always among them), for a
focused comparison over more rounds: a target a few percent wide needs more
rounds than a noisy machine gives in three.

Warm (the default): one untimed run of each peer first. --cold (root only):
before every timed run, sync and drop the page cache, dentries and inodes;
a timed deletion then ends with a sync of the tree's file system, so that
writing back the directories counts.

Prints, for every peer, medians of wall and CPU (user + system) time, peak
RSS (GNU time), kerv32's ratio to it, then the ratios that matter most;
optionally (unless --no-strace) system calls per entry (strace -c -f). Checks
that kerv32 writes the same bytes with and without helper threads, that fd
lists the same files as find, and that every deleting peer removed the same
set, the one the tree was made with; a peer that fails or differs stops the
bench. Ratios are measured in one run, so a noisy machine shifts all peers
alike. Nothing outside the work directory is written, except the release
build of kerv32 in the repository.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MARKER = ".kerv32-bench"     # marks a work directory this script made
THREADS = "KERV32_THREADS"


def fail(message):
    sys.exit("bench: " + message)


def run_checked(command, what, **kwargs):
    """Runs a helper command (not a timed peer); stops the bench if it fails."""
    try:
        return subprocess.run(command, check=True, **kwargs)
    except FileNotFoundError:
        fail("%s: %s is not installed" % (what, command[0]))
    except subprocess.CalledProcessError as error:
        detail = (error.stderr or b"")
        detail = detail.decode(errors="replace") if isinstance(detail, bytes) else detail
        fail("%s failed (status %d): %s\n%s" % (what, error.returncode, " ".join(command), detail.strip()))


class Peer:
    """A command and the environment it runs in."""

    def __init__(self, argv, env):
        self.argv = argv
        self.env = env


def base_env():
    env = dict(os.environ)
    env.pop(THREADS, None)   # kerv32's own default, unless --threads says otherwise
    return env


def build(args):
    if not args.kerv32:
        run_checked(["cmake", "--preset", "release"], "configuring the release build", cwd=REPO,
                    stdout=subprocess.DEVNULL)
        run_checked(["cmake", "--build", "--preset", "release", "--target", "kerv32"], "building kerv32",
                    cwd=REPO, stdout=subprocess.DEVNULL)
        args.kerv32 = os.path.join(REPO, "build", "release", "kerv32")
    if not os.access(args.kerv32, os.X_OK):
        fail("%s is not a program" % args.kerv32)
    loop = os.path.join(args.work, "minimal_loop")
    run_checked(["cc", "-O2", "-o", loop, os.path.join(HERE, "minimal_loop.c")], "building the floor")
    return loop


def find_fd():
    """fd is packaged as fdfind on Debian and Ubuntu, as fd elsewhere."""
    return shutil.which("fdfind") or shutil.which("fd")


def peers(args, loop, fd, tree, simulate):
    """The peers, those of one thread on --cpu where it is given."""
    def one(argv):
        return ["taskset", "-c", str(args.cpu)] + argv if args.cpu is not None else argv

    env = base_env()
    own = dict(env)
    if args.threads is not None:
        own[THREADS] = str(args.threads)
    single = dict(env, **{THREADS: "0"})
    pattern = tree + "/*.tmp"
    if simulate:
        chosen = {
            "kerv32": Peer([args.kerv32, "-S", "-R", pattern], own),
            "kerv32-1t": Peer(one([args.kerv32, "-S", "-R", pattern]), single),
            "kerv32-age": Peer([args.kerv32, "-S", "-O9999-01-01", "-R", pattern], own),
            "find": Peer(one(["find", tree, "-iname", "*.tmp", "-print"]), env),
            "find-sizes": Peer(one(["find", tree, "-iname", "*.tmp", "-printf", "%p %s\n"]), env),
            "floor": Peer(one([loop, "-S", tree]), env),
        }
        if fd:
            # Hidden names and ignore files must not make fd pass over a
            # file that find lists; directories are not kerv32's to select.
            chosen["fd"] = Peer([fd, "--hidden", "--no-ignore", "--type", "f", "--type", "l",
                                 "--ignore-case", "--glob", "*.tmp", tree], env)
        return only(args, chosen)
    return only(args, {
        "kerv32": Peer([args.kerv32, "-R", pattern], own),
        "kerv32-1t": Peer(one([args.kerv32, "-R", pattern]), single),
        "kerv32-age": Peer([args.kerv32, "-O9999-01-01", "-R", pattern], own),
        "find": Peer(one(["find", tree, "-iname", "*.tmp", "-delete", "-print"]), env),
        "floor": Peer(one([loop, tree]), env),
    })


def only(args, chosen):
    """The peers --peers names (all by default), kerv32 always among them."""
    if not args.peers:
        return chosen
    return {name: peer for name, peer in chosen.items() if name == "kerv32" or name in args.peers}


class Cache:
    """Warm: leaves the caches alone. Cold: empties them before a timed run,
    and makes a timed deletion end with the file system written back."""

    DROP = "/proc/sys/vm/drop_caches"

    def __init__(self, cold):
        self.cold = cold
        self.work = None     # the tree's file system, written back by write_back
        if cold:
            if os.geteuid() != 0:
                fail("--cold drops the page cache, which only root may do; run as root or without --cold")
            self.empty()     # fails here, before any tree is made, where it is not allowed

    def empty(self):
        if not self.cold:
            return
        os.sync()
        try:
            with open(self.DROP, "w") as f:
                f.write("3\n")
        except OSError as error:
            fail("cannot drop the caches (%s: %s)" % (self.DROP, error.strerror))

    def write_back(self):
        """Inside the timed region of a cold deletion."""
        if self.cold:
            run_checked(["sync", "--file-system", self.work], "sync")


def describe_failure(name, peer, status, err_path, out_path):
    code = os.waitstatus_to_exitcode(status)
    how = "was killed by signal %d" % -code if code < 0 else "failed with status %d" % code
    tail = []
    for path in (err_path, out_path):
        if path and os.path.exists(path):
            with open(path, "rb") as f:
                f.seek(max(os.path.getsize(path) - 2000, 0))
                tail = f.read().decode(errors="replace").strip().splitlines()[-5:]
            if tail:
                break
    return "%s %s: %s%s" % (name, how, " ".join(peer.argv), "".join("\n  | " + line for line in tail))


def timed(name, peer, out_path, after=None):
    """Runs peer with standard output to out_path: wall s (including after,
    if given), CPU s of the peer."""
    err_path = out_path + ".err"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        child = subprocess.Popen(peer.argv, env=peer.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        if status == 0 and after:
            after()
        wall = time.perf_counter() - start
    if status != 0:
        fail(describe_failure(name, peer, status, err_path, out_path))
    return wall, usage.ru_utime + usage.ru_stime


def timed_pipe(name, peer, err_path, after=None):
    """Runs peer with standard output into a pipe that cat reads to
    /dev/null: wall s (until both end, and after, if given), CPU s of peer."""
    with open(err_path, "wb") as err:
        start = time.perf_counter()
        child = subprocess.Popen(peer.argv, env=peer.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=err)
        cat = subprocess.Popen(["cat"], stdin=child.stdout, stdout=subprocess.DEVNULL)
        child.stdout.close()
        _, status, usage = os.wait4(child.pid, 0)
        cat.wait()
        if status == 0 and after:
            after()
        wall = time.perf_counter() - start
    if status != 0:
        fail(describe_failure(name, peer, status, err_path, None))
    return wall, usage.ru_utime + usage.ru_stime


def peak_rss(name, peer, out_path):
    """Peak RSS in KiB, through GNU time: a child forked from this Python
    process would count Python's own memory as its peak."""
    report = out_path + ".rss"
    with open(out_path, "wb") as out:
        run_checked(["/usr/bin/time", "-o", report, "-f", "%M"] + peer.argv, "%s under GNU time" % name,
                    env=peer.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
    with open(report) as f:
        return int(f.read().split()[-1])


def syscalls(name, peer, out_path):
    """Total system calls of one run, and the calls by name."""
    report = out_path + ".strace"
    with open(out_path, "wb") as out:
        run_checked(["strace", "-c", "-f", "-o", report] + peer.argv, "%s under strace" % name, env=peer.env,
                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
    calls = {}
    with open(report) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                calls[parts[-1]] = int(parts[3])
    return sum(calls.values()), calls


def remaining(tree):
    left = set()
    for dirpath, _, files in os.walk(tree):
        rel = os.path.relpath(dirpath, tree)
        left.update(os.path.join(rel, f) for f in files)
    return left


def remove_tree(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def copy_tree(master, victim):
    """A fresh hard-linked copy, written back before it is timed: removing
    the last copy and linking a million names leave the file system that
    much to write, which the next peer would otherwise pay for, more or
    less as the kernel's flushers happen to run."""
    remove_tree(victim)
    run_checked(["cp", "-al", master, victim], "copying the tree")
    os.sync()


def prepare_work(args):
    """The work directory: a new one, or the one given, if it is empty or was
    made by this script; anything else is refused, as it may be the user's."""
    if not args.work:
        args.work = tempfile.mkdtemp(prefix="kerv32-bench-")
    else:
        args.work = os.path.abspath(args.work)
        if os.path.lexists(args.work):
            if os.path.islink(args.work) or not os.path.isdir(args.work):
                fail("--work %s is not a directory" % args.work)
            if os.listdir(args.work) and not os.path.exists(os.path.join(args.work, MARKER)):
                fail("--work %s holds files this script did not make; give a new or empty directory" % args.work)
        os.makedirs(args.work, exist_ok=True)
    open(os.path.join(args.work, MARKER), "a").close()


def file_system(path):
    try:
        got = subprocess.run(["findmnt", "--noheadings", "--output", "FSTYPE", "--target", path],
                             capture_output=True, text=True)
    except FileNotFoundError:
        return "file system unknown"
    lines = got.stdout.split()
    return lines[-1] if lines else "file system unknown"


def master_tree(args):
    """The tree every run reads or copies: made once per set of parameters
    (and version of make_tree.py), and reused while its stamp says so.
    Returns its path and its counts: directories, files, selected."""
    master = os.path.join(args.work, "master")
    stamp_path = os.path.join(args.work, "master.stamp")
    with open(os.path.join(HERE, "make_tree.py"), "rb") as f:
        maker = hashlib.sha256(f.read()).hexdigest()
    params = {"entries": args.entries, "fanout": args.fanout, "depth": args.depth, "share": args.share,
              "hidden": args.hidden, "max_size": args.max_size, "maker": maker}
    try:
        with open(stamp_path) as f:
            stamp = json.load(f)
        if stamp["params"] == params and os.path.isdir(master):
            print("tree: %s (reused)" % stamp["made"])
            return master, stamp["counts"]
    except (OSError, ValueError, KeyError):
        pass
    if os.path.exists(stamp_path):
        os.unlink(stamp_path)
    remove_tree(master)
    started = time.perf_counter()
    made = run_checked([sys.executable, os.path.join(HERE, "make_tree.py"), master,
                        "--entries", str(args.entries), "--fanout", str(args.fanout),
                        "--depth", str(args.depth), "--share", str(args.share),
                        "--hidden", str(args.hidden), "--max-size", str(args.max_size)],
                       "making the tree", capture_output=True, text=True).stdout.strip()
    counts = [int(n) for n in re.findall(r"\d+", made)[:3]]
    with open(stamp_path, "w") as f:
        json.dump({"params": params, "made": made, "counts": counts}, f)
    print("tree: %s (made in %.0f s)" % (made, time.perf_counter() - started))
    return master, counts


def interleave(chosen, rounds, run, after_first=None):
    """Runs every peer once per round, the order turning by one each round,
    so that no peer always follows the same one. run(name, peer, round)
    gives (wall, cpu); after_first() is called once the first round is done."""
    names = list(chosen)
    results = {name: {"wall": [], "cpu": []} for name in names}
    for round_ in range(rounds):
        turn = round_ % len(names)
        for name in names[turn:] + names[:turn]:
            wall, cpu = run(name, chosen[name], round_)
            results[name]["wall"].append(wall)
            results[name]["cpu"].append(cpu)
        if round_ == 0 and after_first:
            after_first()
    return results


def report(title, results, rss=None):
    """Prints medians per peer and kerv32's ratio to each; returns the medians."""
    print("\n%s (median of %d rounds)" % (title, len(next(iter(results.values()))["wall"])))
    print("  %-11s %8s %8s %8s   %s" % ("peer", "wall s", "cpu s", "rss KiB" if rss else "",
                                       "kerv32/peer: wall  cpu   every round's wall s"))
    med = {name: (statistics.median(r["wall"]), statistics.median(r["cpu"])) for name, r in results.items()}
    for name, (wall, cpu) in med.items():
        ratios = ""
        if name != "kerv32":
            ratios = "%17.2f %5.2f" % (med["kerv32"][0] / wall, med["kerv32"][1] / cpu if cpu else float("nan"))
        rounds = " ".join("%.3f" % w for w in results[name]["wall"])
        print("  %-11s %8.3f %8.3f %8s   %-23s %s" % (name, wall, cpu, rss[name] if rss else "", ratios, rounds))
    return med


def read_lines(path):
    with open(path, "rb") as f:
        return f.read().splitlines()


def trash_tree(root, count):
    """count files of one byte, in 100 directories, no two of one name."""
    per = max(count // 100, 1)
    made = 0
    for d in range(100):
        folder = os.path.join(root, "d%02d" % d)
        os.makedirs(folder)
        for i in range(per if d < 99 else count - made):
            with open(os.path.join(folder, "f%02d_%06d.tmp" % (d, i)), "wb") as f:
                f.write(b"x")
        made += per if d < 99 else count - made


def trash_job(args):
    """kerv32 -T against its floor, gio trash and its own deletion, on ext4
    and tmpfs."""
    if os.geteuid() != 0:
        fail("--trash mounts an ext4 image and a tmpfs, which only root may do")
    if not args.kerv32:
        build(args)
    floor = os.path.join(args.work, "trash_loop")
    run_checked(["cc", "-O2", "-o", floor, os.path.join(HERE, "trash_loop.c")], "building the floor")
    gio = shutil.which("gio")
    if not gio:
        print("gio: not installed (libglib2.0-bin), left out")
    count = args.trash_files
    home = os.path.join(args.work, "home")      # on another file system: each mount's own trash is used
    os.makedirs(home, exist_ok=True)
    env = dict(base_env(), HOME=home)
    env.pop("XDG_DATA_HOME", None)
    ratios = {}
    for kind in ("ext4", "tmpfs"):
        mnt = os.path.join(args.work, "mnt-" + kind)
        os.makedirs(mnt, exist_ok=True)
        if kind == "ext4":
            image = os.path.join(args.work, "ext4.img")
            run_checked(["truncate", "-s", "%dM" % (count // 50 + 256), image], "making the image")
            run_checked(["mkfs.ext4", "-q", "-F", "-N", str(count * 3), image], "mkfs.ext4",
                        stdout=subprocess.DEVNULL)
            run_checked(["mount", "-o", "loop", image, mnt], "mounting the ext4 image")
        else:
            run_checked(["mount", "-t", "tmpfs", "-o", "size=%dM" % (count // 50 + 256), "tmpfs", mnt],
                        "mounting a tmpfs")
        master = os.path.join(mnt, "master")
        victim = os.path.join(mnt, "victim")
        try:
            trash_tree(master, count)
            chosen = {
                "kerv32": Peer([args.kerv32, "-T", "-R", victim + "/*.tmp"], env),
                "floor": Peer([floor, victim, os.path.join(mnt, ".Trash-floor")], env),
                "delete": Peer([args.kerv32, "-R", victim + "/*.tmp"], env),
            }
            if gio and kind == "ext4":
                chosen["gio"] = Peer(["sh", "-c", "find \"$0\" -name '*.tmp' -print0 | xargs -0 gio trash", victim], env)

            def prepare():
                copy_tree(master, victim)
                for name in (".Trash-0", ".Trash-floor"):
                    remove_tree(os.path.join(mnt, name))
                run_checked(["sync", "--file-system", mnt], "sync")

            def run_trash(name, peer, round_):
                prepare()
                path = os.path.join(args.work, "trash.%s.%s.out" % (kind, name))
                got = timed(name, peer, path)
                if round_ == 0:
                    left = remaining(victim)
                    if left:
                        fail("%s left %d files on %s" % (name, len(left), kind))
                    if name != "delete":
                        trash = os.path.join(mnt, ".Trash-floor" if name == "floor" else ".Trash-0")
                        moved = len(os.listdir(os.path.join(trash, "files")))
                        if moved != count or len(os.listdir(os.path.join(trash, "info"))) != count:
                            fail("%s moved %d files to the trash on %s, not %d" % (name, moved, kind, count))
                return got

            results = interleave(chosen, args.rounds, run_trash)
            rss = {}
            for name, peer in chosen.items():
                prepare()
                rss[name] = peak_rss(name, peer, os.path.join(args.work, "trash.%s.%s.out" % (kind, name)))
            med = report("trash, %d files, %s" % (count, kind), results, rss)
            ratios[kind] = {peer: med["kerv32"][0] / med[peer][0] for peer in med if peer != "kerv32"}
        finally:
            remove_tree(victim)
            run_checked(["umount", mnt], "unmounting " + mnt)
    print("\ntargets (kerv32 -T / peer, wall): floor at most 1.3, gio at most 0.5")
    for kind, row in ratios.items():
        print("  %-6s %s" % (kind, "  ".join("%s %.2f" % kv for kv in row.items())))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--entries", type=int, default=200000)
    p.add_argument("--fanout", type=int, default=8)
    p.add_argument("--depth", type=int, default=3)
    p.add_argument("--share", type=float, default=0.24)
    p.add_argument("--hidden", type=float, default=0.02)
    p.add_argument("--max-size", type=int, default=65536)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--work", help="work directory, kept afterwards: a tree made there before with the same "
                                  "parameters is reused (default: a new one under /tmp, removed afterwards)")
    p.add_argument("--kerv32", help="the program to measure (default: build the release preset)")
    p.add_argument("--threads", type=int, help="KERV32_THREADS for the kerv32 peer (default: unset, the "
                                               "program's own default); kerv32-1t always has 0")
    p.add_argument("--cold", action="store_true", help="drop the caches before every timed run (root only)")
    p.add_argument("--no-simulate", action="store_true", help="measure deletions only")
    p.add_argument("--no-delete", action="store_true", help="measure simulated runs only")
    p.add_argument("--no-pipe", action="store_true", help="leave out the deletions into a pipe")
    p.add_argument("--no-strace", action="store_true", help="leave out the system call counts")
    p.add_argument("--cpu", type=int,
                   help="run the peers of one thread (kerv32-1t, find, find-sizes, the floor) on this processor; "
                        "kerv32 with helpers and fd run where the system puts them (default: every peer so)")
    p.add_argument("--peers", type=lambda text: text.split(","),
                   help="only these peers, comma-separated (kerv32 is always one): a focused comparison over more "
                        "rounds, as 'kerv32-1t,floor' (default: every peer)")
    p.add_argument("--trash", action="store_true", help="measure the moves to the trash instead (root only)")
    p.add_argument("--trash-files", type=int, default=100000, help="files moved to the trash (default 100,000)")
    args = p.parse_args()
    sys.stdout.reconfigure(line_buffering=True)     # progress in order with any message
    if args.no_simulate and args.no_delete:
        fail("--no-simulate and --no-delete leave nothing to measure")
    if args.rounds < 1:
        fail("--rounds must be at least 1")
    if args.cpu is not None:
        if args.cpu not in os.sched_getaffinity(0):
            fail("--cpu %d: no such processor for this process (it may use %s)"
                 % (args.cpu, ", ".join(str(c) for c in sorted(os.sched_getaffinity(0)))))
        if not shutil.which("taskset"):
            fail("--cpu needs taskset (util-linux)")
    known = ("kerv32", "kerv32-1t", "kerv32-age", "find", "find-sizes", "floor", "fd")
    unknown = [name for name in args.peers or [] if name not in known]
    if unknown:
        fail("no peer named %s; the peers are %s" % (", ".join(unknown), ", ".join(known)))
    if not os.path.exists("/usr/bin/time"):
        fail("peak RSS needs GNU time at /usr/bin/time (apt-get install time)")
    if not args.no_strace and not shutil.which("strace"):
        fail("system call counts need strace (apt-get install strace), or give --no-strace")

    if args.trash:
        made_work = not args.work
        prepare_work(args)
        try:
            trash_job(args)
        finally:
            if made_work:
                shutil.rmtree(args.work, ignore_errors=True)
        return

    cache = Cache(args.cold)
    made_work = not args.work
    prepare_work(args)
    cache.work = args.work
    victim = os.path.join(args.work, "victim")
    try:
        mode = "cold" if args.cold else "warm"
        kind = file_system(args.work)
        if args.cold and kind in ("tmpfs", "ramfs"):
            fail("--cold on %s measures nothing: its files live in the cache; give a --work on a disk" % kind)
        loop = build(args)
        master, (_, files, selected) = master_tree(args)
        print("work: %s (%s); %s" % (args.work, kind,
                                     "caches dropped before every timed run, a deletion's time includes "
                                     "a sync" if args.cold else "warm cache, one untimed run of each peer first"))
        fd = find_fd()
        if not fd and not args.no_simulate:
            print("fd: not installed (fdfind or fd), left out")
        if selected == 0:
            fail("the tree has no file to select; give more --entries or a smaller --depth")
        out = {}

        def out_of(name, kind):
            out[name] = os.path.join(args.work, "%s.%s.out" % (kind, name))
            return out[name]

        def fresh(path):
            """Removes a former output before the caches are emptied, so
            that freeing it is not written back inside the timed region."""
            if os.path.exists(path):
                os.unlink(path)

        med = {}
        if not args.no_simulate:
            sim = peers(args, loop, fd, master, True)

            def run_sim(name, peer, _):
                path = out_of(name, "simulate")
                fresh(path)
                cache.empty()
                return timed(name, peer, path)

            def check_sim():
                if "kerv32-1t" in sim and read_lines(out["kerv32"]) != read_lines(out["kerv32-1t"]):
                    fail("kerv32 wrote other lines with helper threads than without: compare %s and %s"
                         % (out["kerv32"], out["kerv32-1t"]))
                aged = read_lines(out["kerv32-age"]) if "kerv32-age" in sim else None
                if aged is not None and (not aged or not aged[-1].startswith(b"Written before: ")
                                         or aged[:-1] != read_lines(out["kerv32"])):
                    fail("kerv32 -O9999-01-01 listed other files than kerv32 without it, or no record of its cut-off: "
                         "compare %s and %s" % (out["kerv32-age"], out["kerv32"]))
                listed = sum(line.startswith(b"File ") for line in read_lines(out["kerv32"]))
                if listed != selected:
                    fail("kerv32 listed %d files, the tree was made with %d selected: is %s damaged? "
                         "remove it to make it again" % (listed, selected, master))
                found = read_lines(out["find"]) if "find" in sim else None
                if found is not None and len(found) != selected:
                    fail("find listed %d files, the tree was made with %d selected: is %s damaged? "
                         "remove it to make it again" % (len(found), selected, master))
                if "fd" in sim and found is not None:
                    listed = read_lines(out["fd"])
                    if sorted(listed) != sorted(found):
                        fail("fd listed %d files, find %d (or other ones): see %s and %s"
                             % (len(listed), len(found), out["fd"], out["find"]))

            if not args.cold:
                for name, peer in sim.items():
                    timed(name, peer, out_of(name, "simulate"))
                check_sim()
                results = interleave(sim, args.rounds, run_sim)
            else:
                results = interleave(sim, args.rounds, run_sim, check_sim)
            rss = {name: peak_rss(name, peer, out_of(name, "simulate")) for name, peer in sim.items()}
            med["simulate"] = report("simulate, %s" % mode, results, rss)
            checked = ["kerv32 listed the files the tree was made with"]
            if "kerv32-1t" in sim:
                checked.append("the same lines with and without helper threads")
            if "fd" in sim and "find" in sim:
                checked.append("fd listed the same files as find")
            print("  " + "; ".join(checked))
            if not args.no_strace:
                counts = {name: syscalls(name, peer, out_of(name, "simulate")) for name, peer in sim.items()}
                print("  system calls per entry:", "  ".join(
                    "%s %.3f" % (name, total / args.entries) for name, (total, _) in counts.items()))
                for name in ("kerv32", "kerv32-1t") if "kerv32-1t" in sim else ("kerv32",):
                    print("  %s:" % name, ", ".join(
                        "%s %d" % kv for kv in sorted(counts[name][1].items(), key=lambda kv: -kv[1])[:6]))

            # Long lists: an exclude list of 10,000 literal names against
            # one; not in a run focused on a few peers.
            lists = {}
            for count in (1, 10000) if not args.peers else ():
                path = os.path.join(args.work, "keep%d.lst" % count)
                with open(path, "w") as f:
                    f.write("\n".join("keep%05d.txt" % i for i in range(count)) + "\n")
                lists["list-%d" % count] = Peer([args.kerv32, "-S", "-R", master + "/*.*", "!", "@" + path],
                                                   sim["kerv32"].env)
            if lists:
                results = interleave(lists, args.rounds, run_sim)
                print("\nexclude list of 10,000 names / of one, %s: wall %.2f" % (
                    mode, statistics.median(results["list-10000"]["wall"])
                    / statistics.median(results["list-1"]["wall"])))

        if not args.no_delete:
            dele = peers(args, loop, fd, victim, False)
            left = {}

            def run_del(name, peer, round_):
                path = out_of(name, "delete")
                fresh(path)
                copy_tree(master, victim)
                cache.empty()
                got = timed(name, peer, path, cache.write_back)
                if round_ == 0:
                    left[name] = remaining(victim)
                return got

            # What the others must have left: what find left, or kerv32
            # in a run without find.
            judge = "find" if "find" in dele else "kerv32"

            def check_del():
                for name, files_left in left.items():
                    if files_left != left[judge]:
                        fail("%s and %s removed different files (%d and %d left)"
                             % (name, judge, len(files_left), len(left[judge])))
                if files - len(left[judge]) != selected:
                    fail("%d files were removed, the tree was made with %d selected: is %s damaged? "
                         "remove it to make it again" % (files - len(left[judge]), selected, master))

            results = interleave(dele, args.rounds, run_del, check_del)
            rss = {}
            for name, peer in dele.items():
                copy_tree(master, victim)
                rss[name] = peak_rss(name, peer, out_of(name, "delete"))
            med["delete"] = report("delete, %s" % mode, results, rss)
            print("  same files removed by every peer: yes")
            if not args.no_strace:
                counts = {}
                for name, peer in dele.items():
                    copy_tree(master, victim)
                    counts[name] = syscalls(name, peer, out_of(name, "delete"))[0] / args.entries
                print("  system calls per entry:", "  ".join("%s %.3f" % kv for kv in counts.items()))

            if not args.no_pipe:
                def run_pipe(name, peer, round_):
                    copy_tree(master, victim)
                    cache.empty()
                    got = timed_pipe(name, peer, os.path.join(args.work, "pipe.%s.err" % name), cache.write_back)
                    if round_ == 0 and remaining(victim) != left[judge]:
                        fail("%s removed other files into a pipe" % name)
                    return got

                results = interleave(dele, args.rounds, run_pipe)
                report("delete into a pipe (| cat > /dev/null), %s" % mode, results)

        print("\ntargets, %s (kerv32 / peer, wall)" % mode)
        rows = [("simulate", "kerv32", "find", "simulate / plain find"),
                ("delete", "kerv32", "floor", "delete / floor"),
                ("delete", "kerv32", "find", "delete / find -delete"),
                ("simulate", "kerv32", "kerv32-1t", "simulate / kerv32-1t"),
                ("delete", "kerv32", "kerv32-1t", "delete / kerv32-1t"),
                # Without helpers, as on a machine of one core.
                ("simulate", "kerv32-1t", "floor", "simulate, 1t / floor"),
                ("delete", "kerv32-1t", "floor", "delete, 1t / floor")]
        for kind, ours, peer, label in rows:
            if kind in med and ours in med[kind] and peer in med[kind]:
                print("  %-24s %5.2f" % (label, med[kind][ours][0] / med[kind][peer][0]))
        # The age comes with the inspection already made: the same run with
        # -O costs a comparison per file (target: at most 1.02).
        for kind in ("simulate", "delete"):
            if kind in med and "kerv32-age" in med[kind]:
                print("  %-24s %5.2f" % (kind + " -O / without", med[kind]["kerv32-age"][0] / med[kind]["kerv32"][0]))
    finally:
        if made_work:
            shutil.rmtree(args.work, ignore_errors=True)
        else:
            remove_tree(victim)


if __name__ == "__main__":
    main()
