# The signals the speed bench and the output check use, made by a station binary's own encode
# and cut with sox, in a scratch directory.
import os
import subprocess

SAMPLES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "samples")
REAL_RECORDING = os.path.join(SAMPLES_DIR, "Robot_12_BW.wav")


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def duration_seconds(wav):
    return float(subprocess.run(["soxi", "-D", wav], check=True, capture_output=True, text=True).stdout)


def make_signals(binary, directory):
    """Returns [(name, wav, decode arguments)]: FAX 120 of ten minutes at 11025 and 48000 Hz,
    SSTV 32 s and 8 s, a 0.1 s cut, and the real recording when it is there."""
    run([binary, "demo", directory])
    card = os.path.join(directory, "DEMO.PIC")
    signals = []
    for rate in (11025, 48000):
        one = os.path.join(directory, f"fax120_{rate}_once.wav")
        run([binary, "encode", card, "--fax", "120", "--sample-rate", str(rate), "-o", one])
        ten_minutes = os.path.join(directory, f"fax120_{rate}.wav")
        run(["sox", one, one, one, ten_minutes, "trim", "0", "600"])
        signals.append((f"FAX 120, 10 min, {rate} Hz", ten_minutes, ["--fax", "120"]))
    for seconds in (32, 8):
        wav = os.path.join(directory, f"sstv{seconds}.wav")
        run([binary, "encode", card, "--format", str(seconds), "--sample-rate", "11025", "-o", wav])
        signals.append((f"SSTV {seconds} s, 11025 Hz", wav, []))
    short = os.path.join(directory, "short.wav")
    run(["sox", os.path.join(directory, "sstv8.wav"), short, "trim", "0", "0.1"])
    signals.append(("0.1 s file", short, []))
    if os.path.exists(REAL_RECORDING):
        signals.append(("real recording", REAL_RECORDING, []))
    return card, signals


ENCODINGS = [
    ("SSTV 8 s", ["--format", "8"]),
    ("SSTV 16 s", ["--format", "16"]),
    ("SSTV 32 s", ["--format", "32"]),
    ("FAX 120", ["--fax", "120"]),
    ("FAX 90", ["--fax", "90"]),
]
