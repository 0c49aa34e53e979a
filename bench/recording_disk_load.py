#!/usr/bin/env python3
"""A recording under disk load, with the real core: the test host records its scripted tone
(both channels, never an exact zero) while another process writes 1 GB to the same disk,
forcing it to stable storage after every 8 MiB. The host is then quit as the system would
(SIGTERM), which keeps the audio, and the file's longest run of exact zeros in each channel
is reported: a loop held up by the disk must cost latency, never audio.

usage: bench/recording_disk_load.py BUILD_DIR [--gigabytes N] [--folder DIR]
BUILD_DIR holds tests/quorla_test_host and fixtures/ggml-fixture-tiny.bin. The data folder
and the written file go into a fresh folder under DIR (default: the build folder's disk).
Not part of CI: it writes a gigabyte and takes as long as the disk does.
"""
import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

RATE = 16_000
HEADER = 68


def start_host(host, data_dir):
    child = subprocess.Popen([host, "--scripted-audio"], env={**os.environ, "VELMO_QUINT_DATA_DIR": data_dir},
                             stdout=subprocess.PIPE, text=True)
    for line in child.stdout:
        found = re.search(r"QUORLA_TEST_HOST_URL=(\S+)", line)
        if found:
            return child, found.group(1)
    raise SystemExit("the test host did not start")


def invoke(url, command, args):
    origin = re.match(r"(http://[^/]+)", url).group(1)
    token = re.search(r"token=([0-9a-f]+)", url).group(1)
    request = urllib.request.Request(f"{origin}/__quorla/invoke/{command}", data=json.dumps(args).encode(),
                                     headers={"Content-Type": "application/json", "Origin": origin,
                                              "X-Quorla-Token": token})
    answer = json.load(urllib.request.urlopen(request))
    if "error" in answer:
        raise SystemExit(f"{command}: {answer['error']}")
    return answer.get("value")


def write_with_fsync(path, gigabytes, done):
    chunk = os.urandom(8 << 20)
    started = time.monotonic()
    with open(path, "wb") as file:
        for _ in range(int(gigabytes * 1024 / 8)):
            file.write(chunk)
            file.flush()
            os.fsync(file.fileno())
    done.append(time.monotonic() - started)


def longest_zero_runs(path):
    """Longest run of exact 0.0 samples per channel, in frames."""
    with open(path, "rb") as file:
        file.seek(HEADER)
        data = file.read()
    frames = len(data) // 8
    longest = [0, 0]
    current = [0, 0]
    for channel, sample in enumerate(struct.iter_unpack("<f", data[: frames * 8])):
        c = channel % 2
        if sample[0] == 0.0:
            current[c] += 1
            longest[c] = max(longest[c], current[c])
        else:
            current[c] = 0
    return frames, longest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--gigabytes", type=float, default=1.0)
    parser.add_argument("--folder", default=None)
    options = parser.parse_args()
    host = os.path.join(options.build, "tests", "quorla_test_host")
    fixture = os.path.join(options.build, "fixtures", "ggml-fixture-tiny.bin")
    folder = tempfile.mkdtemp(prefix="quorla-disk-load-", dir=options.folder or options.build)
    try:
        data_dir = os.path.join(folder, "data")
        os.makedirs(os.path.join(data_dir, "models"))
        shutil.copy(fixture, os.path.join(data_dir, "models", "ggml-tiny.bin"))
        child, url = start_host(host, data_dir)
        settings = invoke(url, "get_settings", {})
        invoke(url, "update_settings", {"settings": {**settings, "model": "Tiny", "live_transcription": False}})
        session = invoke(url, "start_recording", {"audioSource": "both"})
        time.sleep(1.0)

        done = []
        writer = threading.Thread(target=write_with_fsync, args=(os.path.join(folder, "load.bin"), options.gigabytes, done))
        writer.start()
        writer.join()
        time.sleep(1.0)
        child.send_signal(signal.SIGTERM)
        status = child.wait(timeout=30)

        frames, longest = longest_zero_runs(os.path.join(data_dir, "recordings", f"{session}.wav"))
        print(f"writer: {options.gigabytes:g} GB with an fsync every 8 MiB in {done[0]:.1f} s")
        print(f"recording: {frames / RATE:.1f} s, host exit status {status}")
        for name, run in zip(("microphone", "system audio"), longest):
            print(f"longest run of exact zeros, {name}: {run} frames ({run * 1000 / RATE:.1f} ms)")
        ok = status == 0 and all(run * 1000 / RATE <= 100 for run in longest)
        print("PASS" if ok else "FAIL: a run of zeros is longer than 100 ms, or the host did not exit with 0")
        return 0 if ok else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
