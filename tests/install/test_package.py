"""The Debian package that `make package` makes from the build tree: lintian finds no error or
warning in it, and it carries the build's version with the revision of the Debian release it is
built on, and the project's licence; made again from the same build at another time, it is the
same file, stamped with SOURCE_DATE_EPOCH only.

Environment: QUARNEL_BINARY (the built binary) and QUARNEL_BUILD_DIR (its build tree, configured
with packaging/deb.cmake); QUARNEL_RUNNER, the emulator a cross-built binary runs under
(qemu-aarch64), if any. Needs cpack, dpkg-deb and lintian (scripts/install-deps package).
"""

import gzip
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BINARY = os.environ.get('QUARNEL_BINARY') or str(REPO / 'build' / 'quarnel')
BUILD_DIR = os.environ.get('QUARNEL_BUILD_DIR') or str(REPO / 'build')
RUNNER = os.environ.get('QUARNEL_RUNNER', '').split()


def os_release():
    """The fields of this machine's /etc/os-release (the root's, in another release's root)."""
    lines = Path('/etc/os-release').read_text().splitlines()
    return dict((key, value.strip('"')) for key, _, value in (line.partition('=') for line in lines) if value)


def make_package(into, environment=None):
    """The .deb that cpack makes into the folder (the build tree's packages stay as they are)."""
    subprocess.run(['cpack', '-G', 'DEB', '--config', str(Path(BUILD_DIR) / 'CPackConfig.cmake'),
                    '-B', str(into)], check=True, stdout=subprocess.DEVNULL, env=environment)
    [deb] = into.glob('*.deb')
    return deb


@pytest.fixture(scope='module')
def package(tmp_path_factory):
    return make_package(tmp_path_factory.mktemp('package'))


def test_lintian_finds_no_error_or_warning(package):
    if shutil.which('lintian') is None:
        pytest.fail('lintian not found (scripts/install-deps package installs it)')
    # Every tag, informational, pedantic and experimental ones too, so that a failure shows them all.
    result = subprocess.run(['lintian', '--display-info', '--pedantic', '--display-experimental',
                             '--fail-on', 'error,warning', str(package)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not re.search(r'^[EW]: ', result.stdout, re.MULTILINE), result.stdout


def field(package, name):
    return subprocess.run(['dpkg-deb', '--field', str(package), name], capture_output=True,
                          text=True, check=True).stdout.strip()


# Debian's architecture names for the machines readelf reports.
ARCHITECTURES = {'AArch64': 'arm64', 'Advanced Micro Devices X86-64': 'amd64'}


def test_architecture_is_the_binarys(package):
    header = subprocess.run(['readelf', '--file-header', BINARY], capture_output=True, text=True,
                            check=True).stdout
    machine = re.search(r'^ *Machine: +(.+)$', header, re.MULTILINE).group(1)
    assert field(package, 'Architecture') == ARCHITECTURES[machine]


def test_version_and_licence(package, tmp_path):
    version = re.fullmatch(r'quarnel (\S+)\n', subprocess.run(
        [*RUNNER, BINARY, '--version'], capture_output=True, text=True, check=True).stdout).group(1)
    release = os_release()
    assert release['ID'] == 'debian'
    # The Debian revision names the release: 0.1.0-1~deb12u1 on Debian 12.
    package_version = f'{version}-1~deb{release["VERSION_ID"]}u1'
    assert field(package, 'Version') == package_version
    assert package.name.startswith(f'quarnel_{package_version}_')
    subprocess.run(['dpkg-deb', '--extract', str(package), str(tmp_path)], check=True)
    doc = tmp_path / 'usr/share/doc/quarnel'
    assert gzip.decompress((doc / 'changelog.Debian.gz').read_bytes()).startswith(
        f'quarnel ({package_version}) {release["VERSION_CODENAME"]}; '.encode())
    copyright = (doc / 'copyright').read_text()
    assert copyright == (REPO / 'packaging' / 'copyright').read_text()
    # The licence is the root LICENSE's, word for word after its title and copyright line; the
    # package carries it once, in copyright.
    licence = copyright.split('\nLicense: Expat\n')[-1].replace('\n .\n', '\n')
    assert licence.split() == (REPO / 'LICENSE').read_text().split('\n\n', 2)[2].split()
    assert sorted(p.name for p in doc.iterdir()) == ['README.md', 'changelog.Debian.gz', 'copyright']


def test_package_carries_only_the_source_time(tmp_path):
    epoch = 1700000000
    environment = {**os.environ, 'SOURCE_DATE_EPOCH': str(epoch)}
    (tmp_path / 'first').mkdir()
    (tmp_path / 'again').mkdir()
    first = make_package(tmp_path / 'first', environment)
    # A second apart, so that a time of the packaging itself would show.
    time.sleep(1.1)
    again = make_package(tmp_path / 'again', environment)
    assert first.read_bytes() == again.read_bytes()
    listing = subprocess.run(f'dpkg-deb --fsys-tarfile {first} | tar -tv --numeric-owner '
                             '--full-time', shell=True, capture_output=True, text=True,
                             check=True, env={**os.environ, 'TZ': 'UTC'}).stdout.splitlines()
    stamp = time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(epoch))
    for member in listing:
        assert ' 0/0 ' in member and stamp in member, member
    changelog = subprocess.run(f'dpkg-deb --fsys-tarfile {first} | tar -xOf - '
                               './usr/share/doc/quarnel/changelog.Debian.gz', shell=True,
                               capture_output=True, check=True).stdout
    assert time.strftime('%d %b %Y %H:%M:%S +0000', time.gmtime(epoch)).encode() in gzip.decompress(
        changelog)
