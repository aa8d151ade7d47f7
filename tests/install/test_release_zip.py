"""scripts/reproducible-zip, which packs the Windows release: the same files give the same bytes,
whatever their times, permissions and the order the file system lists them in.
"""

import os
import subprocess
import zipfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC


def pack(folder, output, epoch=EPOCH):
    env = {key: value for key, value in os.environ.items() if key != 'SOURCE_DATE_EPOCH'}
    if epoch is not None:
        env['SOURCE_DATE_EPOCH'] = str(epoch)
    return subprocess.run([str(REPO / 'scripts' / 'reproducible-zip'), str(output), str(folder)],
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


def test_same_files_same_bytes(folder, tmp_path):
    assert pack(folder, tmp_path / 'first.zip').returncode == 0
    # Other times and permissions, and files made in another order.
    for path in folder.rglob('*'):
        os.utime(path, (EPOCH + 86400, EPOCH + 86400))
    (folder / 'README.md').chmod(0o664)
    text = (folder / 'notices/RE2.txt').read_text()
    (folder / 'notices/RE2.txt').unlink()
    (folder / 'notices/RE2.txt').write_text(text)
    assert pack(folder, tmp_path / 'again.zip').returncode == 0
    assert (tmp_path / 'first.zip').read_bytes() == (tmp_path / 'again.zip').read_bytes()


def test_members_sorted_stamped_and_moded(folder, tmp_path):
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


@pytest.mark.parametrize('epoch', [None, 'yesterday'])
def test_needs_the_source_time(folder, tmp_path, epoch):
    result = pack(folder, tmp_path / 'out.zip', epoch)
    assert result.returncode != 0
    assert 'SOURCE_DATE_EPOCH' in result.stderr
