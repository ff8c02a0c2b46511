#!/usr/bin/env python3
"""What the sysop's monitor costs a door: idle CPU and system calls of a door waiting at its
main menu with and without a watching monitor, the time from connecting to the whole screen,
and the bytes sent per changed cell while a caller moves through the menus.

usage: bench/monitor_costs.py PLEBISCO [BASELINE_PLEBISCO] [--idle SECONDS]
BASELINE_PLEBISCO is a build without the monitor, for the idle comparison.
Runs each door in a scratch folder, the caller on a socket pair (DOOR_LINK=stdio).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def door_sys(node):
    lines = ["COM1:", "38400", "8", str(node), "38400", "Y", "Y", "Y", "Y", "Hans Tester",
             "Hamburg", "040 1234567", "040 7654321", "GEHEIM", "100", "17", "01/15/94",
             "3600", "60", "GR", "25", "N", "ABCDEFG", "1", "12/31/99", "42", "Z", "3", "5",
             "0", "9999", "01/01/70", "C:\\BBS\\", "C:\\BBS\\GEN\\", "Sven Sysop",
             "Hans Tester", "04:00", "Y", "N", "Y", "7", "0", "01/15/94", "20:15", "19:30",
             "32767", "0", "120", "340", "Testanrufer", "0", "0"]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


class Door:
    """A door for one caller on a socket pair; everything it sends is read and kept."""

    def __init__(self, program, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "NODE1"), exist_ok=True)
        with open(os.path.join(folder, "NODE1", "DOOR.SYS"), "wb") as f:
            f.write(door_sys(1))
        shutil.copy(os.path.join(HERE, "..", "assets", "PLEBISCO.ANS"), folder)
        self.caller, door_end = socket.socketpair()
        env = {k: v for k, v in os.environ.items() if k not in ("TASK", "DOOR_LINK")}
        env["DOOR_LINK"] = "stdio"
        self.process = subprocess.Popen([program, "NODE1/DOOR.SYS"], cwd=folder, stdin=door_end,
                                        stdout=door_end, stderr=subprocess.DEVNULL, env=env)
        door_end.close()
        self.received = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = self.caller.recv(65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data
            # Answer the terminal probe's cursor position request as a terminal does.
            if b"\x1b[6n" in data:
                self.caller.sendall(b"\x1b[1;1R")

    def wait_for(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if text in self.received:
                    return True
            time.sleep(0.02)
        return False

    def cpu_ticks(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    def close(self):
        self.process.kill()
        self.process.wait()
        self.caller.close()


SHAPES = {"A": (1, False), "P": (2, False), "C": (3, False), "F": (0, False), "G": (0, True),
          "M": (0, True), "I": (0, True)}


class Mirror:
    """The monitor's side: the stream parsed, the screen mirrored, frames and bytes counted."""

    def __init__(self):
        self.cells = [(32, 7)] * 2000
        self.buffer = bytearray()
        self.frames = 0
        self.bytes = 0
        self.changed = 0
        self.attribute, self.row, self.column = 7, 1, 1

    def feed(self, data):
        self.bytes += len(data)
        self.buffer += data
        while self.buffer:
            kind = chr(self.buffer[0])
            arguments, has_text = SHAPES[kind]
            need = 1 + arguments + (1 if has_text else 0)
            if len(self.buffer) < need:
                return
            length = self.buffer[need - 1] if has_text else 0
            if len(self.buffer) < need + length:
                return
            args = self.buffer[1:1 + arguments]
            text = self.buffer[need:need + length]
            del self.buffer[:need + length]
            if kind == "A":
                self.attribute = args[0]
            elif kind == "P":
                self.row, self.column = args[0], args[1]
            elif kind == "G":
                for glyph in text:
                    at = (self.row - 1) * 80 + self.column - 1
                    if self.cells[at] != (glyph, self.attribute):
                        self.changed += 1
                    self.cells[at] = (glyph, self.attribute)
                    self.column += 1
            elif kind == "F":
                self.frames += 1


def connect(folder):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(os.path.join(folder, "PLEBISCO.MON", "NODE1"))
    return s


def attach_time(folder, rounds=20):
    times = []
    for _ in range(rounds):
        s = connect(folder)
        mirror = Mirror()
        start = time.perf_counter()
        s.sendall(b"W")
        while mirror.frames == 0:
            mirror.feed(s.recv(65536))
        times.append((time.perf_counter() - start) * 1000)
        s.close()
        time.sleep(0.05)
    times.sort()
    return times[len(times) // 2], times[-1], mirror.bytes


def attach_through_terminal(program, folder, rounds=10):
    """`plebisco monitor 1` started on a pseudo-terminal until the screen's title is drawn."""
    import pty
    import select
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        pid, master = pty.fork()
        if pid == 0:
            os.chdir(folder)
            os.execv(program, [program, "monitor", "1"])
        import fcntl, struct, termios
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 26, 80, 0, 0))
        seen = b""
        while b"Hauptmenu" not in seen:
            if select.select([master], [], [], 5)[0]:
                seen += os.read(master, 65536)
            else:
                break
        times.append((time.perf_counter() - start) * 1000)
        os.write(master, b"\x1d")
        os.waitpid(pid, 0)
        os.close(master)
    times.sort()
    return times[len(times) // 2], times[-1]


def idle(program, seconds, watch):
    folder = tempfile.mkdtemp(prefix="plebisco-costs-")
    door = Door(program, folder)
    try:
        if not door.wait_for(b"Hauptmenu"):
            return None
        time.sleep(1)
        monitor = None
        if watch:
            monitor = connect(folder)
            monitor.sendall(b"W")
            threading.Thread(target=lambda: [None for _ in iter(lambda: monitor.recv(65536), b"")],
                             daemon=True).start()
        strace = subprocess.Popen(["strace", "-c", "-f", "-p", str(door.process.pid), "-o",
                                   os.path.join(folder, "strace.txt")],
                                  stderr=subprocess.DEVNULL) if shutil.which("strace") else None
        time.sleep(0.5)
        before = door.cpu_ticks()
        time.sleep(seconds)
        used = door.cpu_ticks() - before
        calls = None
        if strace:
            strace.terminate()
            strace.wait()
            with open(os.path.join(folder, "strace.txt")) as f:
                for line in f:
                    if line.strip().endswith("total"):
                        calls = int(line.split()[3])  # % time, seconds, usecs/call, calls
        if monitor:
            monitor.close()
        return used / CLOCK_TICKS, calls
    finally:
        door.close()
        shutil.rmtree(folder, ignore_errors=True)


def traffic(program):
    folder = tempfile.mkdtemp(prefix="plebisco-costs-")
    door = Door(program, folder)
    try:
        door.wait_for(b"Hauptmenu")
        time.sleep(0.5)
        s = connect(folder)
        s.sendall(b"W")
        mirror = Mirror()
        s.setblocking(False)

        def drain(seconds):
            end = time.time() + seconds
            while time.time() < end:
                try:
                    data = s.recv(65536)
                    if data:
                        mirror.feed(data)
                        continue
                except BlockingIOError:
                    pass
                time.sleep(0.01)

        drain(0.5)
        first_bytes, first_cells = mirror.bytes, mirror.changed
        mirror.bytes = mirror.changed = 0
        for key in [b"\x1b[B"] * 3 + [b"\x1b[A"] * 3 + [b"\r"] + [b"\x1b[B"] * 2 + [b"\x1b"]:
            door.caller.sendall(key)
            drain(0.6)
        return first_bytes, first_cells, mirror.bytes, mirror.changed
    finally:
        door.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    seconds = 30
    if "--idle" in sys.argv:
        seconds = int(sys.argv[sys.argv.index("--idle") + 1])
        args = [a for a in args if a != str(seconds)]
    program = os.path.abspath(args[0])
    baseline = os.path.abspath(args[1]) if len(args) > 1 else None

    folder = tempfile.mkdtemp(prefix="plebisco-costs-")
    door = Door(program, folder)
    try:
        door.wait_for(b"Hauptmenu")
        time.sleep(0.5)
        median, worst, whole = attach_time(folder)
        print(f"attach to whole screen: median {median:.2f} ms, worst {worst:.2f} ms "
              f"of 20, {whole} bytes")
        median, worst = attach_through_terminal(program, folder)
        print(f"plebisco monitor started to main screen drawn: median {median:.1f} ms, "
              f"worst {worst:.1f} ms of 10")
    finally:
        door.close()
        shutil.rmtree(folder, ignore_errors=True)

    first_bytes, first_cells, bytes_sent, cells = traffic(program)
    print(f"first screen: {first_bytes} bytes for {first_cells} cells")
    print(f"caller moving through the menus: {bytes_sent} bytes for {cells} changed cells "
          f"({bytes_sent / max(cells, 1):.2f} bytes per cell)")

    for name, prog, watch in [("without monitor", program, False), ("one monitor", program, True),
                              ("before the monitor existed", baseline, False)]:
        if not prog:
            continue
        result = idle(prog, seconds, watch)
        if result:
            cpu, calls = result
            print(f"idle {seconds} s at the main menu, {name}: {cpu:.2f} s CPU, "
                  f"{calls if calls is not None else '?'} system calls")


if __name__ == "__main__":
    main()
