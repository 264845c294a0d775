#!/usr/bin/env python3
"""Builds the sample applications the way the README tells an application
developer to (installed CMake package and pkg-config file, release library
and debug variant) and runs every build against the feed simulator.

  check_samples.py SOURCE_DIR BUILD_DIR WORK_DIR LIBDIR SIMULATOR

Each sample subscribes to three records and must print their images and
updates; the simulator then orders a reconnect, and each must report the
events, the stale records and their recovery, and end cleanly on SIGINT.
"""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time

KEYS = ["SYM00000", "SYM00001", "SYM00002"]


def run(cmd, **kw):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, **kw)
    if done.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (" ".join(cmd), done.returncode, done.stdout[-4000:]))
    return done.stdout


def build_all(source, prefix, libdir, work):
    """(name, program, library it must load) for every way of building."""
    examples = os.path.join(source, "examples")
    lib_dir = os.path.join(prefix, libdir)
    built = []
    for variant, option in (("", "OFF"), ("d", "ON")):
        out = os.path.join(work, "cmake" + variant)
        run(["cmake", "-S", examples, "-B", out, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix,
             "-DWOXRTC_DEBUG_VARIANT=" + option])
        run(["cmake", "--build", out])
        library = "libwoxrtc_5_5_gcc9_x86_linux64%s.so" % variant
        built += [("cmake%s/%s" % (variant, p), os.path.join(out, p), library)
                  for p in ("quote_watch", "quote_watch_c")]
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(lib_dir, "pkgconfig"))
    for package in ("woxrtc", "woxrtcd"):
        flags = run(["pkg-config", "--cflags", "--libs", package], env=env).split()
        rpath = "-Wl,-rpath," + run(["pkg-config", "--variable=libdir", package], env=env).strip()
        library = "libwoxrtc_5_5_gcc9_x86_linux64%s.so" % package[len("woxrtc"):]
        for src, compiler in (("quote_watch.cpp", ["c++", "-std=c++17"]), ("quote_watch.c", ["cc", "-std=c99"])):
            program = os.path.join(work, "%s_%s" % (package, src.replace(".", "_")))
            run(compiler + ["-Wall", "-Wextra", "-Werror", "-o", program, os.path.join(examples, src)]
                + flags + [rpath])
            built.append(("pkg-config %s/%s" % (package, src), program, library))
    return built


class Sample:
    """One running sample with the lines it printed so far."""

    def __init__(self, name, program, port):
        self.name = name
        self.lines = []
        self.proc = subprocess.Popen([program, "-s", "demo:demo@127.0.0.1:%d" % port, "-t", "60"] + KEYS,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     universal_newlines=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def count(self, prefix, key=""):
        return sum(1 for l in list(self.lines) if l.startswith(prefix) and key in l)


def wait_for(samples, what, test, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if all(test(s) for s in samples):
            return []
        time.sleep(0.05)
    return ["%s: no %s; it printed:\n  %s" % (s.name, what, "\n  ".join(s.lines[-30:]))
            for s in samples if not test(s)]


def refused_connect(name, program):
    """Failures of a sample whose server cannot be reached: it must show the
    server as the library's own lines do, its password masked, and what the
    error means, not a bare number."""
    password = "Sekr3tSmpQz"
    server = "jdoe:%s@127.0.0.1:1" % password
    done = subprocess.run([program, "-s", server, "-t", "1", KEYS[0]], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=60)
    lines = [l for l in done.stdout.splitlines() if l.startswith("cannot connect to ")]
    shown = "cannot connect to jdoe:****@127.0.0.1:1: "
    failures = []
    if done.returncode != 1 or len(lines) != 1 or not lines[0].startswith(shown) \
            or lines[0][len(shown):len(shown) + 1] in "-0123456789":
        failures.append("%s, its server unreachable, printed (exit %d):\n  %s"
                        % (name, done.returncode, "\n  ".join(done.stdout.splitlines()[-10:])))
    if any(password[i:i + 4] in done.stdout for i in range(len(password) - 3)):
        failures.append("%s printed a piece of the server's password:\n%s" % (name, done.stdout))
    return failures


def loaded_library(program):
    needed = run(["readelf", "-d", program])
    return [l.split("[")[1].rstrip("]") for l in needed.splitlines() if "(NEEDED)" in l and "woxrtc" in l]


def main(source, build_dir, work, libdir, simulator):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    run(["cmake", "--install", build_dir, "--prefix", prefix])
    built = build_all(source, prefix, libdir, work)
    failures = ["%s links %s, not %s" % (name, loaded_library(p), lib)
                for name, p, lib in built if loaded_library(p) != [lib]]
    for name, program, _lib in built:
        failures += refused_connect(name, program)

    sim = subprocess.Popen([simulator, "--generate", "20", "--rate", "40", "--compress", "--run-time", "120"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, universal_newlines=True)
    samples = []
    try:
        port = int(sim.stdout.readline())
        samples = [Sample(name, program, port) for name, program, _lib in built]
        failures += wait_for(samples, "image of every record",
                             lambda s: all(s.count("IMAGE", k) >= 1 for k in KEYS))
        failures += wait_for(samples, "updates", lambda s: s.count("UPDATE") >= 3)
        if not failures:
            # The server asks every client to come back in one second.
            sim.stdin.write("reconnect 1\n")
            sim.stdin.flush()
            failures += wait_for(samples, "reconnect events",
                                 lambda s: s.count("EVENT RECONNECTING") >= 1 and s.count("EVENT CONNECTED") >= 1)
            failures += wait_for(samples, "stale and recovered records",
                                 lambda s: all(s.count("STALE", k) >= 1 and s.count("RECOVERED", k) >= 1
                                               for k in KEYS))
            images = {s.name: s.count("UPDATE") for s in samples}
            failures += wait_for(samples, "updates after the recovery",
                                 lambda s: s.count("UPDATE") >= images[s.name] + 3)
    finally:
        for s in samples:
            if s.proc.poll() is None:
                s.proc.send_signal(signal.SIGINT)
        for s in samples:
            try:
                code = s.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                s.proc.kill()
                code = "none (killed)"
            s.reader.join(5)
            if code != 0 or not any(l.startswith("done:") for l in s.lines):
                failures.append("%s did not end cleanly on SIGINT (exit %s): %s" % (s.name, code, s.lines[-5:]))
        sim.stdin.write("quit\n")
        sim.stdin.close()
        try:
            sim.wait(timeout=20)
        except subprocess.TimeoutExpired:
            sim.kill()

    for name, _p, lib in built:
        print("%s (%s): ran" % (name, lib))
    for f in failures:
        print("FAILED: " + f)
    print("%d builds run, %d failures" % (len(built), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
