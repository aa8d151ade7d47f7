"""scripts/reproducible-archive, which packs the Windows zip and the Linux tarballs of the release:
the same files give the same bytes, whatever their times, permissions and the order the file system
lists them in.
"""

import gzip
import os
import subprocess
import tarfile
import zipfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC
FORMATS = ['zip', 'tar.gz']


def pack(folder, output, epoch=EPOCH):
    env = {key: value for key, value in os.environ.items() if key != 'SOURCE_DATE_EPOCH'}
    if epoch is not None:
        env['SOURCE_DATE_EPOCH'] = str(epoch)
    return subprocess.run([str(REPO / 'scripts' / 'reproducible-archive'), str(output), str(folder)],
                          env=env, capture_output=True, text=True)


@pytest.fixture
def folder(tmp_path):
    top = tmp_path / 'quarnel-1.2.3-windows-x86_64'
    (top / 'notices').mkdir(parents=True)
    for name, text in [('quarnel.exe', 'MZ'), ('README.md', '# quarnel\n'),
                       ('notices/zlib.txt', 'zlib'), ('notices/RE2.txt', 're2')]:
        (top / name).write_text(text)
    (top / 'quarnel.exe').chmod(0o755)
    return top


@pytest.mark.parametrize('suffix', FORMATS)
def test_same_files_same_bytes(folder, tmp_path, suffix):
    assert pack(folder, tmp_path / f'first.{suffix}').returncode == 0
    # Other times and permissions, and files made in another order.
    for path in folder.rglob('*'):
        os.utime(path, (EPOCH + 86400, EPOCH + 86400))
    (folder / 'README.md').chmod(0o664)
    (folder / 'notices').chmod(0o700)
    text = (folder / 'notices/RE2.txt').read_text()
    (folder / 'notices/RE2.txt').unlink()
    (folder / 'notices/RE2.txt').write_text(text)
    assert pack(folder, tmp_path / f'again.{suffix}').returncode == 0
    assert (tmp_path / f'first.{suffix}').read_bytes() == (tmp_path / f'again.{suffix}').read_bytes()


def test_zip_members_sorted_stamped_and_moded(folder, tmp_path):
    assert pack(folder, tmp_path / 'out.zip').returncode == 0
    with zipfile.ZipFile(tmp_path / 'out.zip') as archive:
        members = archive.infolist()
        assert [m.filename for m in members] == [
            'quarnel-1.2.3-windows-x86_64/README.md',
            'quarnel-1.2.3-windows-x86_64/notices/RE2.txt',
            'quarnel-1.2.3-windows-x86_64/notices/zlib.txt',
            'quarnel-1.2.3-windows-x86_64/quarnel.exe']
        assert archive.read('quarnel-1.2.3-windows-x86_64/quarnel.exe') == b'MZ'
    for member in members:
        assert member.date_time == (2023, 11, 14, 22, 13, 20)
        assert member.extra == b''
        assert member.create_system == 3
        executable = member.filename.endswith('.exe')
        assert member.external_attr >> 16 == (0o100755 if executable else 0o100644)


def test_tarball_members_sorted_stamped_owned_by_root(folder, tmp_path):
    output = tmp_path / 'out.tar.gz'
    assert pack(folder, output).returncode == 0
    data = output.read_bytes()
    # gzip's header: no file name (flags 0) and no time.
    assert data[3] == 0 and data[4:8] == b'\0\0\0\0'
    top = 'quarnel-1.2.3-windows-x86_64'
    with tarfile.open(output) as archive:
        members = archive.getmembers()
        assert [(m.name, m.type, m.mode) for m in members] == [
            (top, tarfile.DIRTYPE, 0o755),
            (f'{top}/README.md', tarfile.REGTYPE, 0o644),
            (f'{top}/notices', tarfile.DIRTYPE, 0o755),
            (f'{top}/notices/RE2.txt', tarfile.REGTYPE, 0o644),
            (f'{top}/notices/zlib.txt', tarfile.REGTYPE, 0o644),
            (f'{top}/quarnel.exe', tarfile.REGTYPE, 0o755)]
        assert archive.extractfile(f'{top}/quarnel.exe').read() == b'MZ'
    for member in members:
        assert (member.mtime, member.uid, member.gid, member.uname, member.gname) == (EPOCH, 0, 0, 'root', 'root')
        assert member.pax_headers == {}
    assert gzip.decompress(data)[257:263] == b'ustar\0'


@pytest.mark.parametrize('suffix', FORMATS)
@pytest.mark.parametrize('epoch', [None, 'yesterday'])
def test_needs_the_source_time(folder, tmp_path, epoch, suffix):
    result = pack(folder, tmp_path / f'out.{suffix}', epoch)
    assert result.returncode != 0
    assert 'SOURCE_DATE_EPOCH' in result.stderr


def test_refuses_other_formats(folder, tmp_path):
    result = pack(folder, tmp_path / 'out.tar.xz')
    assert result.returncode != 0 and 'usage' in result.stderr
