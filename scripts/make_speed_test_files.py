#!/usr/bin/python3
"""Writes the two speed-test raw files into the given folder: one second of a
simulated acquisition at 200,000 samples per second, one with the electrical
channel and three fluorescence channels, one with the electrical channel only.

The files follow the raw-file layout: data set "samples" (one row per channel,
chunked, shuffle + gzip level 4) and one root attribute per record key, in
h5py's conventions (text as variable-length UTF-8, booleans as numpy.bool_,
integers int64, reals float64). The content is deterministic.

Usage: /usr/bin/python3 scripts/make_speed_test_files.py OUTPUT_FOLDER
"""
import os
import sys

import h5py
import numpy as np

SAMPRATE = 200000.0
N_SAMP = 200000
ADC_LSB = 20.0 / 65536.0  # 16-bit converter over +-10 V

FLUOR_NAME = "speed_test_fluor_20240105_0001.h5"
VUZU_ONLY_NAME = "speed_test_vuzu_only_20240105_0002.h5"


def pulse(n, center, height, lwidth, rwidth):
    """Asymmetric exponential pulse (times in samples)."""
    x = np.arange(n, dtype=np.float64)
    y = np.where(x > center, np.exp((center - x) / rwidth), np.exp((x - center) / lwidth))
    return height * y


def make_traces(rng, n_channels):
    v_high, v_low, gain = 0.5, -0.5, 1000.0
    bias = v_high - v_low
    n_events = 300
    positions = np.sort(rng.uniform(200, N_SAMP - 200, n_events))
    # Normalised pulse heights (positive after inversion), log-normal spread.
    heights = np.exp(rng.normal(np.log(3e-4), 0.6, n_events))

    norm = rng.normal(0.0, 1.5e-5, N_SAMP)
    fluor = [rng.normal(0.0, 2e-3, N_SAMP) for _ in range(n_channels - 1)]
    for pos, h in zip(positions, heights):
        lo, hi = int(pos) - 60, int(pos) + 60
        seg = pulse(hi - lo, pos - lo, h, 2.0, 3.0)
        norm[lo:hi] += seg
        for ch, trace in enumerate(fluor):
            if rng.random() < 0.6 - 0.15 * ch:
                fh = rng.uniform(0.02, 0.4) * (h / 3e-4) ** 0.5
                trace[lo:hi] += pulse(hi - lo, pos - lo, fh, 2.0, 3.0)

    # Raw electrical trace: inverted, times bias and gain, on a DC offset.
    elec = -norm * bias * gain + 0.35
    rows = [elec] + [t + 0.01 for t in fluor]
    samples = np.vstack(rows)
    # Quantise to the converter's steps, as recorded.
    samples = np.round(samples / ADC_LSB) * ADC_LSB
    return samples, {"v_high": v_high, "v_low": v_low, "opampgain": gain}


def record(filename, n_channels, hardware_version, levels):
    fluor = n_channels > 1
    rec = {
        "datatype": "raw",
        "filename": filename,
        "date": "20240105",
        "timestamp_raw": "2024-01-05T10:15:30.512000",
        "n_samp": np.int64(N_SAMP),
        "samprate": np.float64(SAMPRATE),
        "acqtime": np.float64(N_SAMP / SAMPRATE),
        "moldID": "101A",
        "cartridge_box_date": np.int64(231120),
        "hardware_version": np.int64(hardware_version),
        "instrument_number": np.int64(7),
        "sampleDescription": "speed test",
        "software_version": "0.1.0",
        "win_user_name_raw": "speedtest",
        "user_marked_good_data": np.bool_(True),
        "autostatsgen_complete": np.bool_(False),
        "v_high": np.float64(levels["v_high"]),
        "v_low": np.float64(levels["v_low"]),
        "i_high": np.float64(2.1e-6),
        "i_low": np.float64(-2.1e-6),
        "v_sense": np.float64(0.35),
        "opampgain": np.float64(levels["opampgain"]),
        "opampgain_fluor": np.float64(1.0),
        "noisemeasure": np.array([0.0, 1.5e-5]),
        "autott": np.array([300.0, 25.0, 5.0]),
        "heldP": np.int64(2),
        "setPs": np.array([1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]),
        "measuredPs": np.array([1.49, 0.01, 0.0, 0.0, 0.0, 0.0, 0.0]),
        "measuredPs_v": np.array([0.745]),
        "calPs": np.float64(100.0),
        "calPsConc": np.float64(1.0e9),
        "fft_noise_measure": np.float64(0.0),
        "fft_noise_measure_span": np.int64(990),
        "nblockages": np.int64(0),
        "saturated_flags": np.array([False] * n_channels),
        "fluor_config": np.array([fluor] * 3),
    }
    if fluor:
        rec.update({
            "calculated_delivered_power": np.float64(20.0),
            "measured_laser_power": np.float64(20.0),
            "excite_wavelength": np.float64(488.0),
            "apd_gains": np.array([50.0, 50.0, 50.0]),
            "fl1_center": np.int64(525), "fl1_bandwidth": np.int64(45), "fl1_name": "FL1",
            "fl2_center": np.int64(575), "fl2_bandwidth": np.int64(30), "fl2_name": "FL2",
            "fl3_center": np.int64(695), "fl3_bandwidth": np.int64(40), "fl3_name": "FL3",
        })
    return rec


def write_raw(path, samples, rec):
    tmp = path + ".tmp"
    with h5py.File(tmp, "w") as f:
        f.create_dataset("samples", data=samples, chunks=(1, min(65536, samples.shape[1])),
                         shuffle=True, compression="gzip", compression_opts=4)
        for key, value in rec.items():
            f.attrs[key] = value
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, n_channels, hw, seed in [(FLUOR_NAME, 4, 10, 1), (VUZU_ONLY_NAME, 1, 2, 2)]:
        rng = np.random.default_rng(seed)
        samples, levels = make_traces(rng, n_channels)
        write_raw(os.path.join(out, name), samples, record(name, n_channels, hw, levels))


if __name__ == "__main__":
    main()
