"""Installs the package the way the README says, offline, into a fresh
virtual environment that sees the system's packages, and uses it from there.
Exit status 0 when the installed copy imports and reaches the library."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


def main():
    library = os.environ.get("VEXDRV_LIBRARY")
    if not library:
        print("VEXDRV_LIBRARY not set", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        # A copy, so the build leaves nothing in the source tree.
        source = folder / "source"
        shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
        venv = folder / "venv"
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
        python = venv / "bin" / "python"
        subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
                        "--disable-pip-version-check", "-q", str(source)], check=True)
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        env["VEXDRV_LIBRARY"] = library
        probe = ("import vexdrv; print(vexdrv.__file__); "
                 "print(vexdrv.lib().vexdrv_status_name(-19).decode())")
        result = subprocess.run([str(python), "-c", probe], cwd=folder, env=env, capture_output=True, text=True)
        lines = result.stdout.splitlines()
        if result.returncode != 0 or len(lines) != 2:
            print(result.stdout + result.stderr, file=sys.stderr)
            return 1
        if not Path(lines[0]).resolve().is_relative_to(venv.resolve()):
            print(f"imported {lines[0]}, not the copy installed in {venv}", file=sys.stderr)
            return 1
        if lines[1] != "RS_BAD_ARGUMENT":
            print(f"library answered {lines[1]!r}", file=sys.stderr)
            return 1
        print(f"installed and imported from {lines[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
