"""The Debian package that `make package` makes from the build tree: lintian finds no error or
warning in it, and it carries the build's version and the project's licence.

Environment: QUARNEL_BINARY (the built binary) and QUARNEL_BUILD_DIR (its build tree, configured
with packaging/deb.cmake). Needs cpack, dpkg-deb and lintian (scripts/install-deps package).
"""

import gzip
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BINARY = os.environ.get('QUARNEL_BINARY') or str(REPO / 'build' / 'quarnel')
BUILD_DIR = os.environ.get('QUARNEL_BUILD_DIR') or str(REPO / 'build')


@pytest.fixture(scope='module')
def package(tmp_path_factory):
    """The .deb, made by cpack into a folder of its own (the build tree's packages stay as they are)."""
    out = tmp_path_factory.mktemp('package')
    subprocess.run(['cpack', '-G', 'DEB', '--config', str(Path(BUILD_DIR) / 'CPackConfig.cmake'),
                    '-B', str(out)], check=True, stdout=subprocess.DEVNULL)
    [deb] = out.glob('*.deb')
    return deb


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


def test_version_and_licence(package, tmp_path):
    version = re.fullmatch(r'quarnel (\S+)\n', subprocess.run(
        [BINARY, '--version'], capture_output=True, text=True, check=True).stdout).group(1)
    assert field(package, 'Version') == version
    assert package.name.startswith(f'quarnel_{version}_')
    subprocess.run(['dpkg-deb', '--extract', str(package), str(tmp_path)], check=True)
    doc = tmp_path / 'usr/share/doc/quarnel'
    assert gzip.decompress((doc / 'changelog.gz').read_bytes()).startswith(f'quarnel ({version}) '.encode())
    copyright = (doc / 'copyright').read_text()
    assert copyright == (REPO / 'packaging' / 'copyright').read_text()
    # The licence is the root LICENSE's, word for word after its title and copyright line; the
    # package carries it once, in copyright.
    licence = copyright.split('\nLicense: Expat\n')[-1].replace('\n .\n', '\n')
    assert licence.split() == (REPO / 'LICENSE').read_text().split('\n\n', 2)[2].split()
    assert sorted(p.name for p in doc.iterdir()) == ['README.md', 'changelog.gz', 'copyright']
