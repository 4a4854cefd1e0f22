#!/usr/bin/env python3
"""trelliq-cli.exe under wine against the simulated serial products, judged
against the Linux build: the same command on both, the same exit status, the
same status texts and JSON events, and a flash that holds the image.

Each build talks to a product of its own on a pseudo-terminal; the Windows
build reaches its product through a COM port that the wine prefix maps to the
pseudo-terminal (HKLM\\Software\\Wine\\Ports). scripts/test-windows.sh makes
the prefix and runs this with WINEPREFIX set and a wineserver kept running.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import threading
import tty
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

BLOCK = 256
COM_PORT = "COM7"
# A job at the products' real pace takes about 8 s; a stuck one ends here.
RUN_LIMIT_S = 120
# What differs between two runs or two systems by nature: times and the port
# as each system names it.
VOLATILE_KEYS = {"durationMs", "start", "end", "interfacePath"}


def expected_flash(image):
    """Whole 256-byte blocks; the last one padded with what the product's frame
    buffer still held from the block before (zeros for a first block)."""
    buffer = bytearray(BLOCK)
    flash = bytearray()
    for start in range(0, len(image), BLOCK):
        chunk = image[start:start + BLOCK]
        buffer[:len(chunk)] = chunk
        flash += buffer
    return bytes(flash)


class Product:
    """A simulated product on a new pseudo-terminal, run by the Linux trelliq-sim."""

    def __init__(self, sim, workdir, name, kind_args):
        self.flash_path = os.path.join(workdir, name + "-flash.bin")
        self.log_path = os.path.join(workdir, name + ".log")
        link = os.path.join(workdir, name)
        self.log = open(self.log_path, "w+")
        self.process = subprocess.Popen([sim] + kind_args + ["--link", link, "--save-flash", self.flash_path],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        self.pts = None
        while self.pts is None and time.monotonic() < deadline:
            time.sleep(0.05)
            self.log.seek(0)
            match = re.search(r"\((/dev/pts/\d+)\)", self.log.read())
            self.pts = match.group(1) if match else None
        if self.pts is None:
            raise RuntimeError("the simulated product did not start: see " + self.log_path)

    def flash(self):
        if not os.path.exists(self.flash_path):
            return b""
        with open(self.flash_path, "rb") as file:
            return file.read()

    def forget_flash(self):
        if os.path.exists(self.flash_path):
            os.remove(self.flash_path)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


def map_com_port(pts):
    subprocess.run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", COM_PORT, "/t", "REG_SZ", "/d", pts,
                    "/f"], check=True, capture_output=True)
    # The port map is read when the wineserver starts.
    restart_wineserver()


def restart_wineserver():
    """The wineserver reads the prefix's port map and environment when it starts."""
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["wineserver", "-k"], check=False, **quiet)
    subprocess.run(["wineserver", "-w"], check=False, **quiet)
    subprocess.run(["wineserver", "-p"], check=False, **quiet)


class EchoLine:
    """A pseudo-terminal whose master side sends back every byte it receives."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.pts = os.ttyname(self.slave)
        self.stopping = False
        self.thread = threading.Thread(target=self.echo, daemon=True)
        self.thread.start()

    def echo(self):
        import select
        while not self.stopping:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    os.write(self.master, os.read(self.master, 4096))
                except OSError:
                    return

    def stop(self):
        self.stopping = True
        self.thread.join()
        os.close(self.master)
        os.close(self.slave)


def run(command, cwd, env=None):
    # Files, not pipes: wine's own services, started by a program, inherit its
    # outputs and would hold a pipe open long after the program has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(command, cwd=cwd, stdout=out, stderr=err, timeout=RUN_LIMIT_S, env=env).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def events(stdout, per_system_keys=frozenset()):
    """The events without their volatile keys; per-system keys keep their place but not their value."""
    parsed = []
    for line in stdout.splitlines():
        event = json.loads(line)
        parsed.append({key: (None if key in per_system_keys else value) for key, value in event.items()
                       if key not in VOLATILE_KEYS})
    return parsed


def text_lines(text):
    # The Windows console's line ends are CR LF where the Linux build writes LF.
    return [line.rstrip("\r") for line in text.splitlines()]


def scratch_image(prefix, seed, size):
    """A work directory of its own holding image.bin, size bytes drawn from seed; (directory, image)."""
    workdir = tempfile.mkdtemp(prefix=prefix)
    image = bytes(random.Random(seed).randrange(256) for _ in range(size))
    with open(os.path.join(workdir, "image.bin"), "wb") as file:
        file.write(image)
    return workdir, image


class Runner:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.failures = []

    def fail(self, case, what):
        self.failures.append(case + ": " + what)
        print("FAIL " + case + ": " + what, flush=True)

    def finish(self, suite):
        """The exit status of the run: on failure the logs stay in the work directory."""
        if self.failures:
            print("%d case(s) failed; logs in %s" % (len(self.failures), self.workdir))
            return 1
        shutil.rmtree(self.workdir, ignore_errors=True)
        print(suite + " tests passed")
        return 0

    def both(self, linux_args, windows_args):
        return self.both_with(lambda: run([self.args.linux_cli, "--no-history"] + linux_args, self.workdir),
                              lambda: run(["wine", self.args.windows_cli, "--no-history"] + windows_args, self.workdir))

    @staticmethod
    def both_with(linux_run, windows_run):
        """The two builds' runs side by side; their (status, stdout, stderr)."""
        with ThreadPoolExecutor(2) as pool:
            linux = pool.submit(linux_run)
            windows = pool.submit(windows_run)
            return linux.result(), windows.result()

    def compare(self, case, linux, windows, json_mode, exit_status, per_system_keys=frozenset()):
        """Same exit status, and the same texts or JSON events; per_system_keys
        are event keys that the two systems are not expected to share."""
        (linux_status, linux_out, linux_err), (windows_status, windows_out, windows_err) = linux, windows
        if linux_status != exit_status or windows_status != exit_status:
            self.fail(case, "exit status linux %d, windows %d, wanted %d\n%s\n%s" %
                      (linux_status, windows_status, exit_status, linux_err + linux_out, windows_err + windows_out))
            return
        if json_mode:
            if events(linux_out, per_system_keys) != events(windows_out, per_system_keys):
                self.fail(case, "JSON events differ\nlinux:   %s\nwindows: %s" % (linux_out, windows_out))
        elif text_lines(linux_out) != text_lines(windows_out) or text_lines(linux_err) != text_lines(windows_err):
            self.fail(case, "texts differ\nlinux:   %r %r\nwindows: %r %r" %
                      (linux_out, linux_err, windows_out, windows_err))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--linux-cli", required=True)
    parser.add_argument("--linux-sim", required=True)
    parser.add_argument("--windows-cli", required=True)
    parser.add_argument("--windows-serial-tests", required=True)
    args = parser.parse_args()

    workdir, image = scratch_image("trelliq-wine-serial-", 7, 3 * BLOCK + 132)

    runner = Runner(args, workdir)
    # The serial link's own tests on a COM port whose far end echoes.
    echo = EchoLine()
    try:
        map_com_port(echo.pts)
        status, out, err = run(["wine", args.windows_serial_tests], workdir,
                               dict(os.environ, TRELLIQ_TEST_COM_PORT=COM_PORT))
        print("serial link tests: " + (out.strip().splitlines() or ["no output"])[-1], flush=True)
        if status != 0 or "[  SKIPPED" in out:
            runner.fail("serial link tests", "exit %d\n%s%s" % (status, out, err))
    finally:
        echo.stop()

    # A pseudo-terminal that the Linux build has set to a rate outside the
    # standard list (termios2) cannot be read by wine's GetCommState: each
    # build has a product of its own.
    linux_product = Product(args.linux_sim, workdir, "linux-serial", ["serial"])
    windows_product = Product(args.linux_sim, workdir, "windows-serial", ["serial"])
    command_products = []
    try:
        map_com_port(windows_product.pts)
        serial = ["upgrade", "--link", "serial", "--port"]

        # The jobs: the product's flash must hold the image on both sides.
        jobs = [
            ("application job, JSON events", "app", ["--json"]),
            ("boot-loader job, status texts", "loader", []),
        ]
        for case, kind, mode in jobs:
            linux_product.forget_flash()
            windows_product.forget_flash()
            linux, windows = runner.both(serial + [linux_product.pts, "--firmware", kind, "image.bin"] + mode,
                                         serial + [COM_PORT, "--firmware", kind, "image.bin"] + mode)
            runner.compare(case, linux, windows, bool(mode), 0)
            for side, product in (("linux", linux_product), ("windows", windows_product)):
                if product.flash() != expected_flash(image):
                    runner.fail(case, side + " product's flash does not hold the image (%d bytes)" %
                                len(product.flash()))

        # Bad input: refused before anything is sent, with the same texts.
        bad_inputs = [
            ("missing image", ["--firmware", "app", "missing.bin"]),
            ("image that is a directory", ["--firmware", "app", "."]),
            ("unknown firmware kind", ["--firmware", "boot", "image.bin"]),
        ]
        for case, tail in bad_inputs:
            linux, windows = runner.both(serial + [linux_product.pts] + tail + ["--json"],
                                         serial + [COM_PORT] + tail + ["--json"])
            runner.compare(case, linux, windows, True, 2)

        # A port that is not there: the same code, each system naming the port its way.
        linux, windows = runner.both(serial + ["/dev/ttyTRELLIQ-NONE", "--firmware", "app", "image.bin", "--json"],
                                     serial + ["COM42", "--firmware", "app", "image.bin", "--json"])
        codes = [[event.get("code") for event in json.loads("[" + ",".join(out.splitlines()) + "]")]
                 for _, out, _ in (linux, windows)]
        if linux[0] != 2 or windows[0] != 2 or codes[0] != codes[1] or "port-not-found" not in codes[1]:
            runner.fail("missing port", "linux %d %s, windows %d %s" % (linux[0], codes[0], windows[0], codes[1]))

        # What only the Windows build refuses.
        status, out, err = run(["wine", args.windows_cli, "upgrade", "--link", "usb-high", "--firmware", "app",
                                "image.bin"], workdir)
        if status != 2 or "--link usb-high is not supported on Windows yet" not in err:
            runner.fail("high-speed link on Windows", "exit %d: %s" % (status, err))

        # A command-upgrade family: the application is commanded into its boot loader first.
        command_products = [Product(args.linux_sim, workdir, name, ["command", "--family", "1900"])
                            for name in ("linux-1900", "windows-1900")]
        map_com_port(command_products[1].pts)
        command = ["command-upgrade", "--product", "1900", "--link", "serial", "--json", "--port"]
        linux, windows = runner.both(command + [command_products[0].pts, "image.bin"],
                                     command + [COM_PORT, "image.bin"])
        runner.compare("1900 command upgrade, JSON events", linux, windows, True, 0)
        for side, product in zip(("linux", "windows"), command_products):
            if product.flash() != expected_flash(image):
                runner.fail("1900 command upgrade", side + " product's application flash does not hold the "
                            "image (%d bytes)" % len(product.flash()))
    finally:
        for product in [linux_product, windows_product] + command_products:
            product.stop()

    return runner.finish("wine serial")


if __name__ == "__main__":
    sys.exit(main())
