#!/usr/bin/env python3
"""Runs one example client against the sandbox: vexsim and VexaMember --headless.

    examples_check.py service CLIENT-COMMAND...   a member-protocol client (Python, Java, C#)
    examples_check.py library CLIENT-PROGRAM      the C library example, on vexsim alone

VEXSIM and VEXAMEMBER name the programs; VEXA_SOURCE_DIR the tree (Install.ini).
Each case of a table is one call of the client, checked by its exit status and
the NAME=value lines it prints; the cases run in order on one reader and card.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

# Exit statuses of the service clients (examples/README.md), as vexa-request's.
ANSWERED, NO_CONNECTION, NOT_PERFORMED, REFUSED, FAILED, NO_ANSWER, USAGE = range(7)
BROKEN = NO_CONNECTION
# ... and of the C example.
DONE, NO_READER, NO_CARD, CARD_REFUSED = 0, 3, 4, 5

MEMBER_KEY = "3C91A6E05B27"  # packaging/Install.ini's
PINPAD_KEY = "A5C3E1F70B2D4968"
MEMBER_KEY_SECTOR = "block 7 %sFF078069FFFFFFFFFFFF" % MEMBER_KEY

# (what it shows, control lines for vexsim first, client arguments, exit status,
#  fields the output must hold). "{refusing}", "{silent}", "{cut}", "{closed}"
# are ports of listeners the check provides; the rest goes to the sandbox.
SERVICE_CASES = [
    ("a blank card reads as 200 with no number", ["place mifare1k A1B2C3D4"], ["read"], ANSWERED,
     {"ResultCode": "200", "CardNo": "", "Password": "", "ExpireDate": "", "GuestName": "", "Score": ""}),
    ("writing a number", [], ["write", "00012345"], ANSWERED,
     {"ResultCode": "200", "ResultMessage": "写卡成功", "CardNo": "00012345"}),
    ("reading it back", [], ["read"], ANSWERED,
     {"ResultMessage": "读卡成功", "CardNo": "00012345", "Password": "", "RequestID": ""}),
    ("reading with the PIN the member types", ["pin 123456 0"], ["read", "--pin"], ANSWERED,
     {"CardNo": "00012345", "Password": "123456"}),
    ("a cancelled PIN entry is still a read", ["pin cancel 0"], ["read", "--pin"], ANSWERED,
     {"CardNo": "00012345", "Password": ""}),
    ("text XML reserves goes out escaped and comes back", [], ["write", "A&B<1>"], ANSWERED,
     {"CardNo": "A&B<1>"}),
    ("... and reads back as written", [], ["read"], ANSWERED, {"CardNo": "A&B<1>"}),
    ("Chinese text both ways (UTF-8 on the wire, GBK on the card)", [], ["write", "会员卡号"], ANSWERED,
     {"CardNo": "会员卡号"}),
    ("... read back", [], ["read"], ANSWERED, {"CardNo": "会员卡号"}),
    ("a number the read cannot give back is refused: 500", [], ["write", "123456789"], FAILED,
     {"ResultCode": "500", "ResultMessage": "写卡失败", "CardNo": "123456789"}),
    ("text GBK cannot hold is refused: 500", [], ["write", "A\U0001F600"], FAILED,
     {"ResultCode": "500", "CardNo": "A\U0001F600"}),
    ("a card opened by the member key is written", [MEMBER_KEY_SECTOR], ["write", "4711"], ANSWERED,
     {"CardNo": "4711"}),
    ("... and read", [], ["read"], ANSWERED, {"CardNo": "4711"}),
    ("another system's keys: 500", ["block 7 112233445566FF078069FFFFFFFFFFFF"], ["read"], FAILED,
     {"ResultCode": "500", "ResultMessage": "读卡失败", "CardNo": ""}),
    ("no card: 500", ["take"], ["read"], FAILED, {"ResultCode": "500"}),
    ("a type the service does not know: closed unanswered", [],
     ["send", '<Request type="readmembercard"><a/><b>0</b></Request>'], NOT_PERFORMED, {}),
    ("not XML: closed unanswered", [], ["send", "ReadMemberCard"], NOT_PERFORMED, {}),
    ("a client the service does not admit: reset", [], ["--port", "{refusing}", "read"], REFUSED, {}),
    ("a listener that never answers: no answer in time, and the client resets", [],
     ["--port", "{silent}", "--timeout", "1", "read"], NO_ANSWER, {"(reset)": "yes"}),
    ("an answer cut off before its NUL", [], ["--port", "{cut}", "read"], BROKEN, {}),
    ("nobody listening", [], ["--port", "{closed}", "read"], NO_CONNECTION, {}),
    ("a port out of range is a usage error", [], ["--port", "65536", "read"], USAGE, {}),
    ("a write without its number is a usage error", [], ["write"], USAGE, {}),
]

LIBRARY_CASES = [
    ("no reader on the path", [], ["{nowhere}", "read"], NO_READER, {}),
    ("no card", [], ["{reader}", "read"], NO_CARD, {}),
    ("a blank card has no marker", ["place mifare1k A1B2C3D4"], ["{reader}", "read"], DONE, {"Marked": "no"}),
    ("writing a number", [], ["{reader}", "write", "00012345"], DONE, {"CardNo": "00012345"}),
    ("reading it with the PIN", ["pin 654321 0"],
     ["--pinpad-key", PINPAD_KEY, "{reader}", "read", "--pin"], DONE,
     {"Marked": "yes", "CardNo": "00012345", "Password": "654321"}),
    ("a cancelled PIN entry gives no PIN", ["pin cancel 0"],
     ["--pinpad-key", PINPAD_KEY, "{reader}", "read", "--pin"], DONE, {"CardNo": "00012345"}),
    ("the member key after the transport key", [MEMBER_KEY_SECTOR],
     ["--member-key", MEMBER_KEY, "{reader}", "read"], DONE, {"CardNo": "00012345"}),
    ("without the member key the card refuses", [], ["{reader}", "read"], CARD_REFUSED, {}),
]


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def read_until(stream, wanted, what):
    """Lines of a child's output up to the first that contains `wanted`."""
    seen = []
    for raw in iter(stream.readline, b""):
        line = raw.decode("utf-8", "replace").rstrip("\n")
        seen.append(line)
        if wanted in line:
            return line
    fail("%s ended before %r:\n%s" % (what, wanted, "\n".join(seen)))


class Vexsim:
    def __init__(self, folder):
        self.link = os.path.join(folder, "reader")
        self.control = os.path.join(folder, "vexsim.ctl")
        self.process = subprocess.Popen([os.environ["VEXSIM"], "--link", self.link, "--socket", self.control,
                                         "--no-stdin"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        read_until(self.process.stderr, "vexsim: ready", "vexsim")
        threading.Thread(target=self.process.stderr.read, daemon=True).start()

    def tell(self, line):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.control)
            s.sendall(line.encode() + b"\n")
            answer = b""
            while not (answer.endswith(b"ok\n") or b"error: " in answer):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        if not answer.endswith(b"ok\n"):
            fail("vexsim refused %r: %s" % (line, answer.decode(errors="replace")))


class Service:
    """VexaMember --headless in its own folder, on a port the system picks."""

    def __init__(self, folder, reader, extra_settings=""):
        os.makedirs(folder)
        install = os.path.join(folder, "Install.ini")
        shutil.copyfile(os.path.join(os.environ["VEXA_SOURCE_DIR"], "packaging", "Install.ini"), install)
        os.chmod(install, 0o600)
        with open(os.path.join(folder, "Option.ini"), "w") as f:
            f.write("[SysOption]\nMemberPortNo=0\n%s[MemberOption]\nPortName=%s\nBlock=4\nIsInputPwd=0\n"
                    % (extra_settings, reader))
        self.process = subprocess.Popen([os.environ["VEXAMEMBER"], "--headless", "--data-dir", folder],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        # Printed once listening: "...监听服务器已经启动... 0.0.0.0:PORT, ..."
        started = read_until(self.process.stdout, "监听服务器已经启动", "VexaMember")
        self.port = int(re.search(r":(\d+),", started).group(1))
        threading.Thread(target=self.process.stdout.read, daemon=True).start()
        self.folder = folder

    def log(self):
        logs = sorted(n for n in os.listdir(self.folder) if n.endswith(".LOG"))
        return "".join(open(os.path.join(self.folder, n), encoding="utf-8").read() for n in logs)


class FakeListener:
    """A listener that accepts and then does `behaviour` with each connection."""

    def __init__(self, behaviour):
        self.socket = socket.create_server(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.behaviour = behaviour
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.socket.accept()
            self.behaviour(self, conn)


def never_answer(listener, conn):
    listener.held.append(conn)  # kept open, never answered


def gave_up_by_reset(listener):
    """Whether the client that gave up on `listener` reset its connection."""
    conn = listener.held[-1]
    conn.settimeout(10)
    try:
        while conn.recv(4096):
            pass
    except ConnectionResetError:
        return "yes"
    return "no (closed in order)"


def cut_answer(listener, conn):
    request = b""
    while b"\0" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            break
        request += chunk
    conn.sendall(b"<DoorResponse><RequestID></RequestID><ResultCode>2")
    conn.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def client_environment():
    env = dict(os.environ)
    env["LC_ALL"] = "C.UTF-8"  # arguments and output in UTF-8, as at a Chinese desk
    return env


def run_cases(cases, command, vexsim, places, log=None):
    env = client_environment()
    failures = []
    for what, controls, args, status, fields in cases:
        for line in controls:
            vexsim.tell(line)
        argv = command + [a.format(**places) for a in args]
        done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        out = done.stdout.decode("utf-8", "replace")
        got = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        if "(reset)" in fields:
            got["(reset)"] = gave_up_by_reset(places["silent_listener"])
        wrong = {k: v for k, v in fields.items() if got.get(k) != v}
        if done.returncode != status or wrong:
            failures.append("%s: %s\n  exit %d (expected %d), wrong fields %s\n  stdout: %s\n  stderr: %s"
                            % (what, " ".join(argv), done.returncode, status, wrong, out.strip(),
                               done.stderr.decode("utf-8", "replace").strip()))
        else:
            print("ok: " + what)
    if failures:
        fail("\n".join(failures) + ("\n--- service log:\n" + log() if log else ""))


def main(argv):
    if len(argv) < 2 or argv[0] not in ("service", "library"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="vexa-examples-") as folder:
        vexsim = Vexsim(folder)
        try:
            if argv[0] == "library":
                run_cases(LIBRARY_CASES, argv[1:], vexsim,
                          {"reader": vexsim.link, "nowhere": os.path.join(folder, "no-such-reader")})
                return 0
            service = Service(os.path.join(folder, "service"), vexsim.link)
            # Admits one address of the documentation range only: this client is reset.
            refusing = Service(os.path.join(folder, "refusing"), vexsim.link, "AllowedClients=192.0.2.1\n")
            silent = FakeListener(never_answer)
            places = {"refusing": refusing.port, "silent": silent.port, "silent_listener": silent,
                      "cut": FakeListener(cut_answer).port, "closed": free_port()}
            try:
                run_cases(SERVICE_CASES, argv[1:] + ["--port", str(service.port)], vexsim, places, service.log)
            finally:
                for s in (service, refusing):
                    s.process.terminate()
                    s.process.wait()
        finally:
            vexsim.process.terminate()
            vexsim.process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
