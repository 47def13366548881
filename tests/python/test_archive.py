"""Snapshot archives as Python's zipfile and NumPy read them.

The archives are written by the C++ tool build/tests/cpp/write_archive (path overridable with
TOLVEX_WRITE_ARCHIVE), which fills value k of the flat data of list m (0 equil, 1 steps) with
(m * 1000003 + k) * 0.5 - 7.25.
"""

import os
import struct
import subprocess
import zipfile
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
TOOL = Path(os.environ.get("TOLVEX_WRITE_ARCHIVE", ROOT / "build" / "tests" / "cpp" / "write_archive"))


def write_archive(*args):
    assert TOOL.is_file(), f"{TOOL} is not built (scripts/build.sh builds it)"
    subprocess.run([str(TOOL), *map(str, args)], check=True)


def expected_values(member, count, shape):
    n = count * int(np.prod(shape)) * 3
    flat = (np.arange(n, dtype=np.float64) + member * 1000003) * 0.5 - 7.25
    return flat.reshape((count, *shape, 3))


def snapshots_archive(tmp_path, level, equil, steps, shape):
    path = tmp_path / "T_300.0000.npz"
    write_archive("snapshots", path, level, equil, steps, *shape)
    return path


def assert_same_bits(actual, expected):
    assert actual.dtype == np.dtype("<f8")
    assert actual.shape == expected.shape
    assert np.array_equal(actual.view(np.uint64), expected.view(np.uint64))


@pytest.mark.parametrize("level", [0, 1, 9])
def test_both_members_read_back_exactly(tmp_path, level):
    shape = (2, 3, 4, 1)
    path = snapshots_archive(tmp_path, level, 2, 3, shape)
    with np.load(path) as archive:
        assert archive.files == ["equil", "steps"]
        assert_same_bits(archive["equil"], expected_values(0, 2, shape))
        assert_same_bits(archive["steps"], expected_values(1, 3, shape))


@pytest.mark.parametrize("level, method, version", [(0, zipfile.ZIP_STORED, 10), (9, zipfile.ZIP_DEFLATED, 20)])
def test_member_headers(tmp_path, level, method, version):
    path = snapshots_archive(tmp_path, level, 1, 2, (1, 4, 4, 1))
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None  # every CRC matches
        infos = archive.infolist()
        assert [info.filename for info in infos] == ["equil.npy", "steps.npy"]
        for info in infos:
            assert info.compress_type == method
            assert info.extract_version == version
            assert info.create_version == version
            assert info.create_system == 3
            assert info.date_time == (1980, 1, 1, 0, 0, 0)
            assert info.external_attr == 0o100644 << 16
            assert info.internal_attr == 0
            assert info.flag_bits == 0
            assert info.extra == b""
            assert info.comment == b""
            if level == 0:
                assert info.compress_size == info.file_size
        assert infos[0].header_offset == 0
        assert archive.comment == b""

    # The local headers carry the same fields as the central directory.
    raw = path.read_bytes()
    for info in infos:
        fields = struct.unpack_from("<IHHHHHIIIHH", raw, info.header_offset)
        assert fields == (0x04034B50, version, 0, method, 0x0000, 0x0021, info.CRC,
                          info.compress_size, info.file_size, len(info.filename), 0)


def test_npy_header_bytes(tmp_path):
    path = snapshots_archive(tmp_path, 0, 3, 0, (1, 4, 4, 1))
    with zipfile.ZipFile(path) as archive:
        data = archive.read("equil.npy")
    assert data[:8] == b"\x93NUMPY\x01\x00"
    (header_length,) = struct.unpack_from("<H", data, 8)
    assert (10 + header_length) % 64 == 0
    header = data[10 : 10 + header_length]
    text = b"{'descr': '<f8', 'fortran_order': False, 'shape': (3, 1, 4, 4, 1, 3)}"
    assert header == text + b" " * (header_length - len(text) - 1) + b"\n"
    assert len(data) == 10 + header_length + 3 * 16 * 3 * 8


def test_empty_lists(tmp_path):
    path = snapshots_archive(tmp_path, 9, 0, 0, (2, 3, 4, 1))
    with np.load(path) as archive:
        for name in ("equil", "steps"):
            assert archive[name].shape == (0, 0, 0, 0, 0, 3)
            assert archive[name].dtype == np.dtype("<f8")


def test_only_measurement_snapshots(tmp_path):
    shape = (2, 1, 1, 2)
    path = snapshots_archive(tmp_path, 0, 0, 4, shape)
    with np.load(path) as archive:
        assert archive["equil"].shape == (0, *shape, 3)
        assert_same_bits(archive["steps"], expected_values(1, 4, shape))


def test_zip64_records_past_four_gib(tmp_path):
    path = tmp_path / "sparse.zip"
    write_archive("zip64-directory", path)
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
    assert [info.filename for info in infos] == ["equil.npy", "steps.npy"]
    assert [info.header_offset for info in infos] == [0, 0x100000005]
    assert [info.CRC for info in infos] == [0x12345678, 0x9ABCDEF0]


def test_members_started_as_large_carry_zip64_sizes_in_their_local_headers(tmp_path):
    path = tmp_path / "zip64-sizes.npz"
    write_archive("zip64-sizes", path)
    raw = path.read_bytes()
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        infos = archive.infolist()
    for info in infos:
        fields = struct.unpack_from("<IHHHHHIIIHH", raw, info.header_offset)
        assert fields[1] == 45 and fields[7:9] == (0xFFFFFFFF, 0xFFFFFFFF) and fields[10] == 20
        extra = raw[info.header_offset + 30 + fields[9]:][:20]
        assert struct.unpack("<HHQQ", extra) == (1, 16, info.file_size, info.compress_size)
    with np.load(path) as archive:
        assert_same_bits(archive["equil"], expected_values(0, 1, (1, 2, 2, 1)))
        assert_same_bits(archive["steps"], expected_values(1, 1, (1, 2, 2, 1)))


def test_a_member_of_four_gib_or_more(tmp_path):
    path = tmp_path / "sparse-member.npz"
    write_archive("zip64-member", path)
    size = 128 + 3 * 178956971 * 8
    assert size >= 1 << 32
    with zipfile.ZipFile(path) as archive:
        big, small = archive.infolist()
        assert (big.filename, big.file_size, big.compress_size, big.header_offset) == ("equil.npy", size, size, 0)
        assert small.header_offset == 30 + 9 + 20 + size
        with archive.open(big) as member:
            version = np.lib.format.read_magic(member)
            assert version == (1, 0)
            shape, fortran_order, dtype = np.lib.format.read_array_header_1_0(member)
            assert (shape, fortran_order, dtype) == ((1, 1, 178956971, 1, 1, 3), False, np.dtype("<f8"))
    with np.load(path) as archive:
        assert_same_bits(archive["steps"], expected_values(1, 1, (1, 1, 2, 1)))
