#!/usr/bin/env python3
"""The smallest address-space cap under which each mesh voxelizer builds, against
its measured peak.

For every case and voxelizer: the runner's peak address space (VmPeak, read by
peak_address_space as the runner exits) under a generous cap, then the smallest
cap (`ulimit -v`, to half a percent) under which it builds in output mode 8,
found by halving between caps that fail and caps that build. A cap that fails
is refused up front by the voxelizer's estimate (its band line) or runs out of
memory inside; the second means the estimate asked for less than the build
took. One line per case and voxelizer:

    case=<name> voxelizer=<v> peak_mb=<P> smallest_cap_mb=<C> ratio=<C/P> refused_below=<n> out_of_memory_below=<n>

Run from the repository root after a build (bench and runner targets):

    python3 bench/band_memory_caps.py [--cases plane,ico,ico327k,slivers200,slivers2000] [--voxelizers 0,2,3,4]
                                      [--threads 0-7] [--work /tmp/band-caps]

--threads pins the runs to those CPUs (taskset). Each run with a cap of a GB
or more takes that memory: the runs go one at a time. The scan voxelizer (1)
takes minutes per run over the slivers; leave it out of those cases.
"""
import argparse
import math
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNER = os.path.join(ROOT, "build", "brickles")
PEAK = os.path.join(ROOT, "build", "bench", "peak_address_space")
GENEROUS_KB = 16 * 1024 * 1024


def write_plane(path):
    """A 200 x 200 plane of 50 x 50 quads."""
    with open(path, "w") as out:
        for j in range(51):
            for i in range(51):
                out.write("v %d 0 %d\n" % (4 * i - 100, 4 * j - 100))
        for j in range(50):
            for i in range(50):
                a = 51 * j + i + 1
                out.write("f %d %d %d %d\n" % (a, a + 1, a + 52, a + 51))


def write_icosphere(path, radius, levels):
    """An icosahedron's faces split in four, levels times over."""
    t = (1 + 5 ** 0.5) / 2
    points = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t), (0, 1, -t),
              (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    unit = lambda p: tuple(c / math.sqrt(sum(x * x for x in p)) for c in p)
    points = [unit(p) for p in points]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5), (2, 4, 11),
             (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(levels):
        middles = {}

        def middle(a, b):
            key = (min(a, b), max(a, b))
            if key not in middles:
                points.append(unit(tuple((points[a][k] + points[b][k]) / 2 for k in range(3))))
                middles[key] = len(points) - 1
            return middles[key]

        split = []
        for a, b, c in faces:
            ab, bc, ca = middle(a, b), middle(b, c), middle(c, a)
            split += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = split
    with open(path, "w") as out:
        for p in points:
            out.write("v %.9g %.9g %.9g\n" % tuple(radius * x for x in p))
        for a, b, c in faces:
            out.write("f %d %d %d\n" % (a + 1, b + 1, c + 1))


def write_slivers(path, n):
    """n slivers 10,000 units long and a thousandth wide, 50 units apart in rows of 20."""
    with open(path, "w") as out:
        for i in range(n):
            y, z = 50 * (i % 20), 50 * (i // 20)
            out.write("v 0 %d %d\nv 10000 %d %d\nv 10000 %g %d\n" % (y, z, y, z, y + 0.001, z))
        for i in range(n):
            out.write("f %d %d %d\n" % (3 * i + 1, 3 * i + 2, 3 * i + 3))


# name: (file maker, file name, runner settings)
CASES = {
    "plane": (write_plane, "plane.obj", "--set voxel_size=0.07071"),
    "ico": (lambda p: write_icosphere(p, 100, 4), "ico5120.obj", "--set voxel_size=0.5"),
    "ico327k": (lambda p: write_icosphere(p, 100, 7), "ico327680.obj", "--set voxel_size=0.5"),
    "slivers200": (lambda p: write_slivers(p, 200), "slivers200.obj", ""),
    "slivers2000": (lambda p: write_slivers(p, 2000), "slivers2000.obj", ""),
}


def run(args, work, settings, voxelizer, kilobytes):
    """(exit code, VmPeak in MB, output) of one run in output mode 8."""
    command = [PEAK, "--as", str(kilobytes), "--", RUNNER] + settings + ["--set", "voxelizer=%d" % voxelizer,
                                                                       "--output-mode", "8"]
    if args.threads:
        command = ["taskset", "-c", args.threads] + command
    done = subprocess.run(command, cwd=work, capture_output=True, text=True)
    output = done.stdout + done.stderr
    peak = re.search(r"peak: vm_peak_kb=(-?\d+)", output)
    return done.returncode, (int(peak.group(1)) / 1024.0 if peak else -1.0), output


def measure(args, work, name, voxelizer):
    maker, file_name, settings = CASES[name]
    path = os.path.join(work, file_name)
    if not os.path.exists(path):
        maker(path)
    settings = [path] + settings.split()
    code, peak, output = run(args, work, settings, voxelizer, GENEROUS_KB)
    if code != 0:
        print("case=%s voxelizer=%d did not build under %d KB:\n%s" % (name, voxelizer, GENEROUS_KB, output[-400:]))
        return
    # A cap that builds and one that fails, in KB; then halved to half a percent.
    builds, fails = None, None
    cap = int(peak * 1024 * 1.3)
    refused = out_of_memory = 0
    while builds is None or fails is None or builds - fails > builds * 0.005:
        code, _, output = run(args, work, settings, voxelizer, cap)
        if code == 0:
            builds = cap
        else:
            fails = cap
            if "nothing voxelized. " in output:
                refused += 1
            elif "out of memory" in output:
                out_of_memory += 1
        if builds is None:
            cap = int(cap * 1.2)
        elif fails is None:
            cap = int(cap * 0.9)
        else:
            cap = (builds + fails) // 2
    print("case=%s voxelizer=%d peak_mb=%.1f smallest_cap_mb=%.1f ratio=%.3f refused_below=%d out_of_memory_below=%d"
          % (name, voxelizer, peak, builds / 1024.0, builds / 1024.0 / peak, refused, out_of_memory), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--voxelizers", default="0,2,3,4")
    parser.add_argument("--threads", default="")
    parser.add_argument("--work", default="/tmp/band-caps")
    args = parser.parse_args()
    for tool in (RUNNER, PEAK):
        if not os.path.exists(tool):
            sys.exit("%s is not built" % tool)
    os.makedirs(args.work, exist_ok=True)
    for name in args.cases.split(","):
        for voxelizer in [int(v) for v in args.voxelizers.split(",")]:
            measure(args, args.work, name, voxelizer)


if __name__ == "__main__":
    main()
