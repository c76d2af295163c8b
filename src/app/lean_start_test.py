#!/usr/bin/python3
# The program on a real X server draws without OpenGL: started on a private
# Xvfb (a free display the server picks itself), its window is mapped and its
# first frame settles, and then no OpenGL, EGL, GLX, DRI driver or LLVM
# library is mapped into the process. (SDL, left to itself, opens a hidden
# OpenGL context at the first window surface, which loads all of these.)
#   lean_start_test.py path/to/db-client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# Libraries that only an OpenGL (or GLES/EGL) user maps. The distribution's
# SDL links libdrm and libgbm for its KMS driver: small and always there, so
# not listed.
FORBIDDEN = re.compile(r"/(libGL[^/]*|libEGL[^/]*|libGLES[^/]*|libOpenGL[^/]*|libLLVM[^/]*"
                       r"|libgallium[^/]*|[^/]*_dri\.so[^/]*)$|/dri/")


def start_xvfb():
    """A private Xvfb on a display it chooses; (process, ':N')."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + number.decode().strip()


def request(path, body, timeout=30):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall((json.dumps(body) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return json.loads(data or b"{}")


def wait_for(probe, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    return None


def mapped_libraries(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return sorted({line.split()[-1] for line in maps
                       if len(line.split()) >= 6 and line.split()[-1].startswith("/")})


def window_state(display, title):
    shown = subprocess.run(["xwininfo", "-display", display, "-name", title],
                           capture_output=True, text=True)
    match = re.search(r"Map State:\s*(\S+)", shown.stdout)
    return match.group(1) if match else None


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="lean-start-")
    server, display = start_xvfb()
    program = None
    failures = []
    try:
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "VUMO_SCREENSHOT", "SDL_VIDEODRIVER",
                            "SDL_FRAMEBUFFER_ACCELERATION", "SDL_RENDER_DRIVER")}
        socket_path = os.path.join(work, "automation")
        env.update({"DISPLAY": display, "SDL_VIDEODRIVER": "x11",
                    "VUMO_DOC_DIR": os.path.join(work, "doc"),
                    "VUMO_AUTOMATION_SOCKET": socket_path})
        log_path = os.path.join(work, "log")
        with open(log_path, "w") as log:
            program = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
        if not wait_for(lambda: os.path.exists(socket_path) or program.poll() is not None, 30) \
                or program.poll() is not None:
            failures.append("the program did not start:\n" + open(log_path).read())
            return failures
        answer = request(socket_path, {"op": "settle", "timeout_ms": 20000})
        if "error" in answer:
            failures.append("the first frame did not settle: %s" % answer)
        state = wait_for(lambda: window_state(display, "Database Client") == "IsViewable", 10)
        if not state:
            failures.append("no viewable window named Database Client on %s (state %s)"
                            % (display, window_state(display, "Database Client")))
        libraries = mapped_libraries(program.pid)
        if not any("libX11" in path for path in libraries):
            failures.append("libX11 is not mapped: the program did not use the X server")
        loaded = [path for path in libraries if FORBIDDEN.search(path)]
        if loaded:
            failures.append("OpenGL libraries mapped after start:\n  " + "\n  ".join(loaded))
        request(socket_path, {"op": "quit"})
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            failures.append("the program did not quit")
        return failures
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    problems = main()
    for problem in problems:
        print("FAILED: " + problem, flush=True)
    sys.exit(1 if problems else 0)
