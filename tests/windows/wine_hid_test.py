#!/usr/bin/env python3
"""trelliq-cli.exe under wine upgrades the low-speed product through wine's
hidraw bus, judged against the Linux build: an application job in which the
product restarts into its boot loader (it leaves the bus and comes back under
a new hidraw node), with the same exit status, JSON events and status texts
on both, and a flash that holds the image.

Each build has a product of its own, the simulated HID product behind an
emulated hidraw device (trelliq-umockdev-hid-product). Wine's device service
reaches its product through the umockdev preload and test bed in the
environment of the first wine program after the wineserver starts.
scripts/test-windows.sh makes the prefix and runs this with WINEPREFIX set
and a wineserver kept running.
"""

import argparse
import os
import queue
import subprocess
import sys
import threading
import time

from wine_serial_test import Runner, restart_wineserver, run, scratch_image

BLOCK = 256
PRELOAD = "libumockdev-preload.so.0"
VENDOR_PRODUCT = "vid_8865&pid_8856"
# A Windows host reads a HID device's reports from the moment it appears and drops those no open handle
# takes: a product made for it holds its boot loader's first report until the host has reopened it.
LOADER_REPORT_DELAY_MS = 400
# Wine's HID devices hang from its own bus, not from a USB hub: their paths name no USB port, so the
# port and the serial number found through it are the Linux build's alone.
PER_SYSTEM_KEYS = frozenset({"usbPort", "serialNumber"})
# How long a product may take to be listed again after a restart.
LIST_LIMIT_S = 15
# How long the product program may take to answer a command.
ANSWER_LIMIT_S = 10


def expected_application_flash(image):
    """Whole 256-byte blocks, the last one padded with 0xFF."""
    return image + b"\xff" * (-len(image) % BLOCK)


class Product:
    """A simulated low-speed product behind an emulated hidraw device of its own test bed."""

    def __init__(self, program, workdir, name):
        self.workdir = workdir
        self.name = name
        self.err = open(os.path.join(workdir, name + ".log"), "w")
        self.process = subprocess.Popen([program, "--loader-report-delay", str(LOADER_REPORT_DELAY_MS)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err,
                                        text=True, env=dict(os.environ, LD_PRELOAD=PRELOAD))
        # Its answers are read on a thread of their own, so that waiting for one has a bound.
        self.lines = queue.Queue()
        threading.Thread(target=self.read_lines, daemon=True).start()
        self.root = self.answer("root ")
        self.node = self.answer("node ")

    def read_lines(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put("")

    def answer(self, prefix):
        try:
            line = self.lines.get(timeout=ANSWER_LIMIT_S).strip()
        except queue.Empty:
            line = "no answer within %d s" % ANSWER_LIMIT_S
        if not line.startswith(prefix):
            raise RuntimeError("the %s product did not start (%r): see its log in %s" % (self.name, line, self.workdir))
        return line[len(prefix):]

    def environment(self):
        return dict(os.environ, LD_PRELOAD=PRELOAD, UMOCKDEV_DIR=self.root)

    def flash(self):
        path = os.path.join(self.workdir, self.name + "-flash.bin")
        self.process.stdin.write("save " + path + "\n")
        self.process.stdin.flush()
        self.answer("saved ")
        with open(path, "rb") as file:
            return file.read()

    def replug(self):
        self.process.stdin.write("replug\n")
        self.process.stdin.flush()
        self.node = self.answer("node ")

    def in_application(self):
        """Whether the product runs its application (it is not away in or towards its boot loader)."""
        self.process.stdin.write("stats\n")
        self.process.stdin.flush()
        return " loader 0 " in self.answer("stats ") + " "

    def wait_for_application(self):
        """Waits until the product has restarted into its application after a job."""
        deadline = time.monotonic() + LIST_LIMIT_S
        while not self.in_application():
            if time.monotonic() > deadline:
                raise RuntimeError("the %s product did not come back in its application" % self.name)
            time.sleep(0.05)

    def stop(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
        self.err.close()


def give_wine(product, windows_cli, workdir):
    """Starts wine's device services with the umockdev preload and the
    product's test bed, and waits until wine's hidraw bus shows the product.
    Returns the last list's (status, stdout, stderr)."""
    # Wine's hidraw bus is on only with SDL off.
    subprocess.run(["wine", "reg", "add", r"HKLM\System\CurrentControlSet\Services\winebus", "/v", "Enable SDL",
                    "/t", "REG_DWORD", "/d", "0", "/f"], check=True, capture_output=True)
    restart_wineserver()
    # Under wine the device services take their Linux environment from the
    # first program after the wineserver starts (not from the prefix's
    # Session Manager environment), and the preload wants the test bed's own
    # directory, not a link to it.
    # Wine's plug-and-play service, which carries the device notices, starts
    # on demand: started late, it misses the first restart of the product.
    run(["wine", "net", "start", "plugplay"], workdir, product.environment())
    wait_for_product(["wine", windows_cli], workdir)
    # The first removal and arrival after the services start reach no program:
    # they go by before the product's first job.
    product.replug()
    return wait_for_product(["wine", windows_cli], workdir)


def wait_for_product(cli, workdir, env=None):
    """Lists the devices until the product is among them; the last list's (status, stdout, stderr)."""
    deadline = time.monotonic() + LIST_LIMIT_S
    while True:
        listed = run(cli + ["--no-history", "list"], workdir, env)
        if VENDOR_PRODUCT in listed[1].lower() or time.monotonic() > deadline:
            return listed
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--linux-cli", required=True)
    parser.add_argument("--windows-cli", required=True)
    parser.add_argument("--product", required=True, help="trelliq-umockdev-hid-product")
    args = parser.parse_args()

    workdir, image = scratch_image("trelliq-wine-hid-", 16, 5 * BLOCK + 77)
    runner = Runner(args, workdir)
    products = []
    try:
        windows_product = Product(args.product, workdir, "windows-hid")
        products.append(windows_product)
        linux_product = Product(args.product, workdir, "linux-hid")
        products.append(linux_product)
        status, out, err = give_wine(windows_product, args.windows_cli, workdir)
        if VENDOR_PRODUCT not in out.lower():
            runner.fail("list", "wine's hidraw bus does not show the product (exit %d)\n%s%s" % (status, out, err))
            raise RuntimeError("no product under wine")

        upgrade = ["--no-history", "upgrade", "--link", "usb-low", "--firmware", "app", "image.bin"]
        sides = (("linux", linux_product, [args.linux_cli], linux_product.environment()),
                 ("windows", windows_product, ["wine", args.windows_cli], None))
        # After each job the product starts its new application: the next job restarts it again,
        # once each build lists it back.
        for case, mode in (("application job with the restart, JSON events", ["--json"]),
                           ("application job with the restart, status texts", [])):
            for side, product, cli, env in sides:
                product.wait_for_application()
                status, out, err = wait_for_product(cli, workdir, env)
                if VENDOR_PRODUCT not in out.lower():
                    raise RuntimeError("the %s build does not list the product (exit %d)\n%s%s" %
                                       (side, status, out, err))
            linux, windows = runner.both_with(
                lambda: run([args.linux_cli] + upgrade + mode, workdir, linux_product.environment()),
                lambda: run(["wine", args.windows_cli] + upgrade + mode, workdir))
            runner.compare(case, linux, windows, bool(mode), 0, PER_SYSTEM_KEYS)
            for side, product, _, _ in sides:
                flash = product.flash()
                if flash != expected_application_flash(image):
                    runner.fail(case, side + " product's flash does not hold the image (%d bytes)" % len(flash))
    except RuntimeError as error:
        if not runner.failures:
            runner.fail("set-up", str(error))
    finally:
        for product in products:
            product.stop()

    return runner.finish("wine HID")


if __name__ == "__main__":
    sys.exit(main())
