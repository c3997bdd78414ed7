"""docs/gaugehost.md's snapshot diff picture, from a real change: the radar
altimeter's frames recorded, then a build of it whose bar colour slipped
checked against them; the diff picture of the 500 ft frame is the one shown.

Run by `make`: snapshot_picture.py WINE_RUN GAUGEHOST_EXE MODULE WORK OUT.png"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
import pe_resources  # noqa: E402

BAR_STRIP_ID, COLOUR_SHIFT = 110, 24
SETTINGS = ["--var", "73=0,152.4,1524", "--var", "2=0"]
SHOWN = "g1-2.diff.png"


def snapshot(wine_run, gaugehost, module, snapshots, status, *args):
    run = subprocess.run([wine_run, gaugehost, "snapshot", module, "--dir", snapshots, *SETTINGS, *args],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if run.returncode != status:
        sys.exit(f"snapshot_picture.py: snapshot {module} gave {run.returncode}, not {status}: {run.stderr}")


def main(wine_run, gaugehost, module, work, out):
    shutil.rmtree(work, ignore_errors=True)
    changed = os.path.join(work, "changed", os.path.basename(module))
    os.makedirs(os.path.dirname(changed))
    with open(module, "rb") as f, open(changed, "wb") as g:
        g.write(pe_resources.recoloured(f.read(), BAR_STRIP_ID, COLOUR_SHIFT))
    snapshots = os.path.join(work, "snapshots")
    snapshot(wine_run, gaugehost, module, snapshots, 0, "--update")
    snapshot(wine_run, gaugehost, changed, snapshots, 1)
    stem = os.path.splitext(os.path.basename(module))[0]
    shutil.copyfile(os.path.join(snapshots, stem, SHOWN), out)


if __name__ == "__main__":
    main(*sys.argv[1:])
