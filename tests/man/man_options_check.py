"""A man page against its program's --help: the page is rendered to text as
`man` shows it, and every option the help lists must appear in it, the
program's own options each at the head of a line of its own (an entry of
OPTIONS, not words run into another's text). With --subcommands, each command
the help lists under "Commands:" must appear too, and so must the options of
its own `PROGRAM COMMAND --help`.

    man_options_check.py PAGE PROGRAM [--subcommands]

Exit status 0 when the page holds them all; 1 with the missing ones named."""

import os
import re
import shutil
import subprocess
import sys

# An option word: --long-name or -x, not part of a longer word (Ctrl-C, UNIX-CONNECT).
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])")


def render(page):
    """The page as plain text, one space between words, ASCII hyphens."""
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    env.pop("MAN_KEEP_FORMATTING", None)
    if shutil.which("man"):
        command = ["man", "-l", "-P", "cat", page]
    else:
        command = ["groff", "-man", "-Tutf8", "-P", "-cbou", page]
    result = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    if result.stderr.strip():  # groff's warnings: a macro the page misuses
        raise SystemExit(f"{page}: rendering warned:\n{result.stderr}")
    text = re.sub(".\b", "", result.stdout)  # overstrike, where a pager's formatting slipped through
    return text.replace("\u2010", "-").replace("\u2212", "-")


def help_text(program, *words):
    result = subprocess.run([program, *words, "--help"], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{program} {' '.join(words)} --help: exit status {result.returncode}")
    return result.stdout


def commands_of(help_out):
    """The command words of a "Commands:" section: indented lines, first word."""
    section = help_out.split("Commands:", 1)
    if len(section) < 2:
        return []
    return re.findall(r"^  (\w[\w-]*)\s", section[1], re.M)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    page, program, subcommands = argv[1], argv[2], "--subcommands" in argv[3:]
    text = render(page)
    words = set(re.findall(r"[\w-]+(?:\.[\w-]+)*", text))
    # Line heads: "--port P", "--help, -h", "-v, --verbose".
    heads = set()
    for line in text.splitlines():
        match = re.match(r"\s*((?:-[\w-]+, )*-[\w-]+)", line)
        if match:
            heads |= set(match.group(1).split(", "))
    top = help_text(program)
    wanted = {(option, "--help") for option in OPTION.findall(top)}
    for option in sorted({option for option, _ in wanted} - heads):
        print(f"{os.path.basename(page)}: {option} (listed by {os.path.basename(program)} --help) "
              "heads no line: it is not an entry of its own")
    failed = bool({option for option, _ in wanted} - heads)
    if subcommands:
        for command in commands_of(top):
            wanted.add((command, "the command list of --help"))
            wanted |= {(option, f"{command} --help") for option in OPTION.findall(help_text(program, command))}
    missing = sorted((where, option) for option, where in wanted if option not in words)
    for where, option in missing:
        print(f"{os.path.basename(page)}: {option} (listed by {os.path.basename(program)} {where}) is missing")
    if not missing and not failed:
        print(f"{os.path.basename(page)}: all {len(wanted)} options and commands of --help are there")
    return 1 if missing or failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
