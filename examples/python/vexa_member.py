#!/usr/bin/env python3
"""A client of the VexaMember member-card service (docs/protocol.md), stdlib only.

    vexa_member.py [--host H] [--port P] [--timeout S] write CARDNO
    vexa_member.py [--host H] [--port P] [--timeout S] read [--pin]
    vexa_member.py [--host H] [--port P] [--timeout S] send XML

An answer prints its fields on standard output, one NAME=value line each; a
line for the hotel's own log goes to standard error (never the PIN).
Exit status, as vexa-request's: 0 answered 200, 1 no connection (or it broke
during the answer), 2 not performed (closed without an answer), 3 refused
(reset), 4 answered 500 (performed and failed), 5 no answer in time, 6 usage.
"""

import socket
import struct
import sys
import time
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from typing import Optional
from xml.sax.saxutils import escape

# The member answer's children, always all of them, in this order.
FIELDS = ("RequestID", "ResultCode", "ResultMessage", "CardNo", "ExpireDate", "GuestName", "Score", "Password")

# One card operation holds the reader for under a second; a PIN entry holds it
# up to the pad's 20 s. Requests queued before this one add their own time.
TIMEOUT = 30.0
TIMEOUT_WITH_PIN = 60.0

ANSWERED, NO_CONNECTION, NOT_PERFORMED, REFUSED, FAILED, NO_ANSWER, USAGE = range(7)
BROKEN = NO_CONNECTION  # the connection broke during the answer


@dataclass
class Outcome:
    status: int                 # one of the exit statuses above
    why: str                    # in words, for the log
    answer: Optional[dict] = None  # the answer's fields when there was one


def write_request(card_no: str) -> str:
    # Children are read by position: 0 unused, 1 the card number, 2-4 texts.
    return ('<Request type="WriteMemberCard"><RequestID/><CardNo>%s</CardNo>'
            '<Text1/><Text2/><Text3/></Request>' % escape(card_no))


def read_request(pin: bool) -> str:
    return ('<Request type="ReadMemberCard"><RequestID/><NeedPassword>%d</NeedPassword></Request>'
            % (1 if pin else 0))


def exchange(host: str, port: int, request: str, timeout: float) -> Outcome:
    """One request on its own connection: UTF-8 and a NUL out, up to a NUL back."""
    try:
        conn = socket.create_connection((host, port), timeout=timeout)
    except ConnectionResetError:
        return Outcome(REFUSED, "the service refused this client (reset)")
    except socket.timeout:
        return Outcome(NO_ANSWER, "no connection within %g s" % timeout)
    except OSError as e:
        return Outcome(NO_CONNECTION, "cannot connect to %s:%d: %s" % (host, port, e.strerror or e))
    received = bytearray()
    with conn:
        # One deadline for the whole request, however the answer arrives.
        deadline = time.monotonic() + timeout
        try:
            conn.sendall(request.encode("utf-8") + b"\0")
            while b"\0" not in received:
                conn.settimeout(max(deadline - time.monotonic(), 0.001))
                chunk = conn.recv(4096)
                if not chunk:
                    break
                received += chunk
        except (ConnectionResetError, BrokenPipeError):
            if not received:
                return Outcome(REFUSED, "the service refused this client (reset)")
            return Outcome(BROKEN, "the connection was reset during the answer")
        except socket.timeout:
            # Given up: a reset tells the service, which then starts no card operation
            # (and no PIN entry) for this request if it has not begun yet.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return Outcome(NO_ANSWER, "no answer within %g s" % timeout)
    if not received:
        return Outcome(NOT_PERFORMED, "closed without an answer: the service could not perform "
                                      "the request (its log says why)")
    if b"\0" not in received:
        return Outcome(BROKEN, "the answer ended without its NUL")
    text = received[:received.index(b"\0")].decode("utf-8")
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        return Outcome(BROKEN, "the answer is not XML: %s" % e)
    answer = {child.tag: child.text or "" for child in root}
    if root.tag == "DoorResponse" and answer.get("ResultCode") == "200":
        return Outcome(ANSWERED, "200 " + answer.get("ResultMessage", ""), answer)
    if root.tag == "DoorResponse":
        return Outcome(FAILED, "%s %s (the service log says why)"
                       % (answer.get("ResultCode", "?"), answer.get("ResultMessage", "")), answer)
    return Outcome(ANSWERED, root.tag, answer)


def main(argv) -> int:
    args = list(argv)
    host, port, timeout = "127.0.0.1", 8883, None
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--help":
            print(__doc__.strip())
            return 0
        if not args:
            return usage("%s needs a value" % option)
        value = args.pop(0)
        try:
            if option == "--host":
                host = value
            elif option == "--port":
                port = int(value)
                if not 1 <= port <= 65535:
                    raise ValueError
            elif option == "--timeout":
                timeout = float(value)
                if timeout <= 0:
                    raise ValueError
            else:
                return usage("unknown option %s" % option)
        except ValueError:
            return usage("bad value for %s: %s" % (option, value))
    if len(args) == 2 and args[0] == "write":
        what, request, pin = "WriteMemberCard " + args[1], write_request(args[1]), False
    elif args[:1] == ["read"] and args[1:] in ([], ["--pin"]):
        pin = args[1:] == ["--pin"]
        what, request = "ReadMemberCard pin=%s" % ("yes" if pin else "no"), read_request(pin)
    elif len(args) == 2 and args[0] == "send":
        what, request, pin = "request", args[1], False
    else:
        return usage("expected: write CARDNO | read [--pin] | send XML")
    if timeout is None:
        timeout = TIMEOUT_WITH_PIN if pin else TIMEOUT

    started = time.monotonic()
    outcome = exchange(host, port, request, timeout)
    # The hotel's own log: what was asked, what came of it, how long it took.
    card = outcome.answer.get("CardNo", "") if outcome.answer else ""
    print("%s %s:%d %s -> %s%s in %.3f s" % (time.strftime("%Y-%m-%dT%H:%M:%S"), host, port, what,
                                              outcome.why, " card=" + card if card else "",
                                              time.monotonic() - started), file=sys.stderr)
    if outcome.answer:
        for name, value in outcome.answer.items():
            print("%s=%s" % (name, value))
    return outcome.status


def usage(why: str) -> int:
    print("vexa_member.py: %s (--help)" % why, file=sys.stderr)
    return USAGE


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8")
    sys.stderr.reconfigure(encoding="utf-8", errors="backslashreplace")
    sys.exit(main(sys.argv[1:]))
