"""The Debian package that `make package` makes from the build tree: lintian finds no error or
warning in it, and it carries the build's version with the revision of the Debian release it is
built on, and the project's licence; made again from the same build at another time, it is the
same file, stamped with SOURCE_DATE_EPOCH only. Its Debian changelog is the entry of its version in
CHANGELOG.md, which packaging/deb-layout.cmake converts, and refuses when the entry breaks the
format that CHANGELOG.md states.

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


@pytest.fixture(scope='module')
def doc(package, tmp_path_factory):
    """The package's /usr/share/doc/quarnel, extracted."""
    root = tmp_path_factory.mktemp('extracted')
    subprocess.run(['dpkg-deb', '--extract', str(package), str(root)], check=True)
    return root / 'usr/share/doc/quarnel'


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


def test_version_and_licence(package, doc):
    version = re.fullmatch(r'quarnel (\S+)\n', subprocess.run(
        [*RUNNER, BINARY, '--version'], capture_output=True, text=True, check=True).stdout).group(1)
    release = os_release()
    assert release['ID'] == 'debian'
    # The Debian revision names the release: 0.1.0-1~deb12u1 on Debian 12.
    package_version = f'{version}-1~deb{release["VERSION_ID"]}u1'
    assert field(package, 'Version') == package_version
    assert package.name.startswith(f'quarnel_{package_version}_')
    assert gzip.decompress((doc / 'changelog.Debian.gz').read_bytes()).startswith(
        f'quarnel ({package_version}) {release["VERSION_CODENAME"]}; '.encode())
    copyright = (doc / 'copyright').read_text()
    assert copyright == (REPO / 'packaging' / 'copyright').read_text()
    # The licence is the root LICENSE's, word for word after its title and copyright line; the
    # package carries it once, in copyright.
    licence = copyright.split('\nLicense: Expat\n')[-1].replace('\n .\n', '\n')
    assert licence.split() == (REPO / 'LICENSE').read_text().split('\n\n', 2)[2].split()
    assert sorted(p.name for p in doc.iterdir()) == ['README.md', 'changelog.Debian.gz', 'changelog.gz',
                                                     'copyright']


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


def debian_changes(markdown, version):
    """The lines that the Debian changelog lists for VERSION's section of a CHANGELOG.md: each
    bullet "- " as "  * ", each continued line's indent of two spaces as four, no backquotes."""
    section = re.search(rf'^## {re.escape(version)} — (?:[0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}|unreleased)\n'
                        r'(.*?)(?=^## |\Z)', markdown, re.MULTILINE | re.DOTALL).group(1)
    return [('  * ' if line.startswith('- ') else '    ') + line[2:].replace('`', '')
            for line in section.strip().split('\n')]


def test_changelog_is_the_entry_of_changelog_md(package, doc, tmp_path):
    version = field(package, 'Version')
    markdown = (REPO / 'CHANGELOG.md').read_text()
    # CHANGELOG.md is the upstream changelog too, where Debian keeps one.
    assert gzip.decompress((doc / 'changelog.gz').read_bytes()).decode() == markdown
    changelog = tmp_path / 'changelog'
    changelog.write_bytes(gzip.decompress((doc / 'changelog.Debian.gz').read_bytes()))
    parsed = subprocess.run(['dpkg-parsechangelog', '-l', str(changelog)], capture_output=True,
                            text=True, check=True)
    assert parsed.stderr == ''
    fields = dict(re.findall(r'^(\w+): (.*)$', parsed.stdout, re.MULTILINE))
    assert (fields['Version'], fields['Distribution']) == (version, os_release()['VERSION_CODENAME'])
    changes = parsed.stdout.split('\nChanges:\n', 1)[1].splitlines()
    assert changes[:2] == [f' quarnel ({version}) {fields["Distribution"]}; urgency=medium', ' .']
    assert changes[2:] == [' ' + line for line in debian_changes(markdown, version.split('-')[0])]


def stage_for_deb_layout(stage, changelog_md):
    """A staged install as cpack hands it to packaging/deb-layout.cmake, with this CHANGELOG.md."""
    usr = stage / 'usr'
    for path in ['bin/quarnel', 'share/man/man1/quarnel.1', 'share/zsh/site-functions/_quarnel',
                 'share/doc/quarnel/LICENSE', 'share/doc/quarnel/README.md']:
        (usr / path).parent.mkdir(parents=True, exist_ok=True)
        (usr / path).write_text(path)
    (usr / 'share/doc/quarnel/CHANGELOG.md').write_text(changelog_md)
    return usr / 'share/doc/quarnel'


HEAD = '# Changelog\n\nHow it is written.\n\n'
# CHANGELOG.md, and the changes of 1.2.3's Debian changelog entry or the beginning of the error.
DEB_LAYOUT_CASES = [
    ('the version, not the next one', HEAD + '## 1.2.4 — unreleased\n\n- Later.\n\n'
     '## 1.2.3 — 2026-01-02\n\n- Lists `--prefix`\n  with a continued line.\n- Deletes.\n\n'
     '## 1.2.2 — 2025-12-01\n\n- Earlier.\n',
     ['  * Lists --prefix', '    with a continued line.', '  * Deletes.']),
    ('unreleased, at the end', HEAD + '## 1.2.3 — unreleased\n\n- Only this.\n', ['  * Only this.']),
    ('no section', HEAD + '## 1.2.4 — unreleased\n\n- Later.\n',
     'deb-layout: CHANGELOG.md has no section "## 1.2.3 — DATE"'),
    ('a version that only begins with it', HEAD + '## 1.2.30 — unreleased\n\n- Later.\n',
     'deb-layout: CHANGELOG.md has no section'),
    ('no date', HEAD + '## 1.2.3 — soon\n\n- Lists.\n', 'deb-layout: CHANGELOG.md\'s section 1.2.3 is dated'),
    ('no change', HEAD + '## 1.2.3 — unreleased\n\n## 1.2.2 — 2025-12-01\n\n- Earlier.\n',
     'deb-layout: CHANGELOG.md\'s section 1.2.3 holds other lines'),
    ('a paragraph', HEAD + '## 1.2.3 — unreleased\n\nThe first version.\n\n- Lists.\n',
     'deb-layout: CHANGELOG.md\'s section 1.2.3 holds other lines'),
    ('a blank line between bullets', HEAD + '## 1.2.3 — unreleased\n\n- Lists.\n\n- Deletes.\n',
     'deb-layout: CHANGELOG.md\'s section 1.2.3 holds other lines'),
    ('a line of 79 characters', HEAD + '## 1.2.3 — unreleased\n\n- ' + 'x' * 77 + '\n',
     'deb-layout: a line of CHANGELOG.md\'s section 1.2.3 is longer than 80 characters'),
    ('a line of 78 characters', HEAD + '## 1.2.3 — unreleased\n\n- Lists.\n  ' + 'x' * 76 + '\n',
     ['  * Lists.', '    ' + 'x' * 76]),
]


@pytest.mark.parametrize('markdown, expected', [case[1:] for case in DEB_LAYOUT_CASES],
                         ids=[case[0] for case in DEB_LAYOUT_CASES])
def test_deb_layout_takes_the_changelog_entry(tmp_path, markdown, expected):
    doc = stage_for_deb_layout(tmp_path / 'stage', markdown)
    settings = {'CPACK_TEMPORARY_DIRECTORY': str(tmp_path / 'stage'), 'CPACK_PACKAGING_INSTALL_PREFIX': '/usr',
                'CPACK_PACKAGE_NAME': 'quarnel', 'CPACK_PACKAGE_VERSION': '1.2.3',
                'CPACK_DEBIAN_PACKAGE_RELEASE': '1~deb12u1', 'CPACK_QUARNEL_DEBIAN_DISTRIBUTION': 'bookworm',
                'CPACK_DEBIAN_PACKAGE_MAINTAINER': 'A Maintainer <a@example.org>'}
    result = subprocess.run(['cmake', *(f'-D{name}={value}' for name, value in settings.items()), '-P',
                             str(REPO / 'packaging' / 'deb-layout.cmake')], capture_output=True, text=True,
                            env={**os.environ, 'SOURCE_DATE_EPOCH': '1700000000'})
    if isinstance(expected, str):
        assert result.returncode != 0
        assert expected in ' '.join(result.stderr.split()), result.stderr
        return
    assert result.returncode == 0, result.stderr
    assert gzip.decompress((doc / 'changelog.Debian.gz').read_bytes()).decode() == '\n'.join([
        'quarnel (1.2.3-1~deb12u1) bookworm; urgency=medium', '', *expected, '',
        ' -- A Maintainer <a@example.org>  Tue, 14 Nov 2023 22:13:20 +0000', ''])
    assert gzip.decompress((doc / 'changelog.gz').read_bytes()).decode() == markdown
    assert sorted(p.name for p in doc.iterdir()) == ['README.md', 'changelog.Debian.gz', 'changelog.gz',
                                                     'copyright']
