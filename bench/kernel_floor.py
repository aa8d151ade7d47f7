"""The kernel's floor for a strictly sequential client, from bench/round_trip_floor (built next to
quarnel by `make build`): CPU microseconds per round trip of a bare client on loopback TCP that
only sends a small request and reads a small answer, waiting as an event loop does ("event-loop")
or in a blocking read ("blocking"). Shared by compare.py and client_cost.py.
"""

import subprocess
from pathlib import Path


def per_round_trip(quarnel_binary, round_trips):
    """{'event-loop': us, 'blocking': us} for `round_trips` round trips."""
    program = Path(quarnel_binary).resolve().parent / 'bench' / 'round_trip_floor'
    out = subprocess.run([str(program), str(round_trips)], capture_output=True, text=True, check=True)
    return {way: float(us) for way, us in (line.split() for line in out.stdout.splitlines())}
