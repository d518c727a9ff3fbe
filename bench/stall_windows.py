#!/usr/bin/env python3
"""What the main thread did while its timer was late.

    TARNWICK_STALL_LOG=late.txt bench/coordinator_sync_bench 10000 &
    perf record -k mono -g --call-graph dwarf,32768 -F 1000 -e cpu-clock \
        -e sched:sched_switch -t $! -o perf.data
    perf script -i perf.data -F tid,time,event,ip,sym > perf.txt
    bench/stall_windows.py late.txt perf.txt

Samples of the main thread inside a late gap are grouped by their innermost frames that
belong to the program (not to the C library or Qt's event loop): on the processor
(cpu-clock, one per sample) and off it (sched_switch, weighted by the time until the
thread's next event)."""
import collections
import re
import sys

KEEP = 12


def read_late(path):
    windows = []
    tid = None
    with open(path) as f:
        for line in f:
            parts = line.split()
            # The recorder's own stack samples follow the late ticks.
            if parts[0] == "stack":
                break
            if parts[0] == "tid":
                tid = int(parts[1])
                continue
            at = int(parts[0]) / 1e9
            gap = float(parts[1]) / 1e3
            windows.append((at - gap, at))
    return tid, sorted(windows)


def read_samples(path):
    head = re.compile(r"^\s*(\d+)\s+(\d+\.\d+):\s+(?:\d+\s+)?(\S+):")
    sample = None
    with open(path, errors="replace") as f:
        for line in f:
            if not line.strip():
                if sample:
                    yield sample
                sample = None
                continue
            m = head.match(line)
            if m:
                sample = (int(m.group(1)), float(m.group(2)), m.group(3), [])
                continue
            if sample is not None:
                frame = line.strip().split(None, 1)
                if len(frame) == 2:
                    sample[3].append(frame[1])
    if sample:
        yield sample


def label(frames):
    useful = [f for f in frames if "tarnwick" in f or "Context" in f]
    picked = useful[:4] if useful else frames[:4]
    return " <- ".join(re.sub(r"\(.*", "", f)[:70] for f in picked)


def main():
    tid, windows = read_late(sys.argv[1])
    samples = [s for s in read_samples(sys.argv[2]) if tid is None or s[0] == tid]
    samples.sort(key=lambda s: s[1])
    on = collections.Counter()
    off = collections.Counter()

    def inside(t):
        for start, end in windows:
            if start <= t <= end:
                return True
        return False

    for i, (_, t, event, frames) in enumerate(samples):
        if not inside(t):
            continue
        if event.startswith("sched"):
            nxt = samples[i + 1][1] if i + 1 < len(samples) else t
            off[label(frames)] += (nxt - t) * 1e3
        else:
            on[label(frames)] += 1
    print(f"{len(windows)} late ticks, {sum(w[1] - w[0] for w in windows) * 1e3:.0f} ms late")
    print("\non the processor (samples of ~1 ms):")
    for what, n in on.most_common(KEEP):
        print(f"  {n:6d}  {what}")
    print("\noff the processor (ms):")
    for what, ms in off.most_common(KEEP):
        print(f"  {ms:8.1f}  {what}")


if __name__ == "__main__":
    main()
