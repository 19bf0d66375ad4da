"""Installs the package the way the README says, offline, into fresh virtual
environments, one plain and one that sees the system's packages, and uses it
from each. Exit status 0 when every installed copy imports and reaches the
library."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]

# (name, options of `python -m venv`)
ENVIRONMENTS = [
    ("plain", []),
    ("system-site-packages", ["--system-site-packages"]),
]


def install_and_use(folder, source, options, library):
    """None when the copy installed into a venv made with `options` works, else what went wrong."""
    venv = folder / "venv"
    subprocess.run([sys.executable, "-m", "venv", *options, str(venv)], check=True)
    python = venv / "bin" / "python"
    # The README's command, with quiet output and no cache left behind.
    install = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                              "--no-cache-dir", "--disable-pip-version-check", "-q", str(source)],
                             capture_output=True, text=True)
    if install.returncode != 0:
        return "pip install failed:\n" + install.stdout + install.stderr
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["VEXDRV_LIBRARY"] = library
    probe = ("import vexdrv; print(vexdrv.__file__); "
             "print(vexdrv.lib().vexdrv_status_name(-19).decode())")
    result = subprocess.run([str(python), "-c", probe], cwd=folder, env=env, capture_output=True, text=True)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or len(lines) != 2:
        return result.stdout + result.stderr
    if not Path(lines[0]).resolve().is_relative_to(venv.resolve()):
        return f"imported {lines[0]}, not the copy installed in {venv}"
    if lines[1] != "RS_BAD_ARGUMENT":
        return f"library answered {lines[1]!r}"
    return None


def main():
    library = os.environ.get("VEXDRV_LIBRARY")
    if not library:
        print("VEXDRV_LIBRARY not set", file=sys.stderr)
        return 1
    failures = 0
    for name, options in ENVIRONMENTS:
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            # A copy, so the build leaves nothing in the source tree.
            source = folder / "source"
            shutil.copytree(SOURCE, source,
                            ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
            problem = install_and_use(folder, source, options, library)
            if problem:
                print(f"{name} venv: {problem}", file=sys.stderr)
                failures += 1
            else:
                print(f"{name} venv: installed and imported")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
