"""scripts/apt-archive, which finds the Debian archive and the security archive in the machine's apt
sources for the scripts that fetch from Debian: both formats of the sources, and the entries that
must not count (vendors' repositories, deb-src, disabled and commented-out entries).
"""

import subprocess
from pathlib import Path
from textwrap import dedent

import pytest

REPO = Path(__file__).resolve().parents[2]

DEBIAN_SOURCES = dedent('''\
    Types: deb
    # http://snapshot.example/archive/debian/20250520T000000Z
    URIs: http://mirror.example/debian
    Suites: bookworm bookworm-updates
    Components: main
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

    Types: deb
    URIs: http://mirror.example/debian-security
    Suites: bookworm-security
    Components: main
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
    ''')

# Each case: the files under the root, and the URIs of the archive and of the security archive
# (None where the sources name none).
CASES = {
    'deb822 as Debian installs it': (
        {'etc/apt/sources.list.d/debian.sources': DEBIAN_SOURCES},
        'http://mirror.example/debian', 'http://mirror.example/debian-security'),
    'one-line, with options, comments and deb-src': (
        {'etc/apt/sources.list': dedent('''\
            # deb http://old.example/debian bookworm main
            deb-src http://source.example/debian bookworm main
            deb http://contrib.example/debian bookworm contrib # main is elsewhere
            deb [arch=amd64] http://mirror.example/debian/ bookworm main contrib # the release
            deb http://mirror.example/debian-security/ bookworm-security main
            ''')},
        'http://mirror.example/debian', 'http://mirror.example/debian-security'),
    'vendors first, disabled stanzas, several files and URIs': (
        {'etc/apt/sources.list': 'deb https://vendor.example/node nodistro main\n',
         'etc/apt/sources.list.d/0-old.list.disabled':
             'deb http://old.example/debian bookworm main\n',
         'etc/apt/sources.list.d/a-vendors.list': dedent('''\
             deb https://vendor.example/cloud cloud-sdk-bookworm main
             deb https://vendor.example/docker bookworm stable
             deb https://vendor.example/pgdg bookworm-pgdg main
             '''),
         'etc/apt/sources.list.d/b-debian.sources': dedent('''\
             Types: deb
             URIs: http://disabled.example/debian
             Suites: bookworm bookworm-security
             Components: main
             Enabled: no

             Types: deb-src
             URIs: http://source.example/debian
             Suites: bookworm
             Components: main

             types: deb deb-src
             uris: http://first.example/debian http://second.example/debian
             suites: bookworm-updates
             components: main
             '''),
         'etc/apt/sources.list.d/c-security.list':
             'deb http://mirror.example/debian-security bookworm-security main\n'},
        'http://first.example/debian', 'http://mirror.example/debian-security'),
    'an old release: a suite alias, and /updates for security': (
        {'etc/os-release': 'VERSION_CODENAME="buster"\n',
         'etc/apt/sources.list': dedent('''\
             deb http://mirror.example/debian oldstable main
             deb http://mirror.example/debian-security buster/updates main
             ''')},
        'http://mirror.example/debian', 'http://mirror.example/debian-security'),
    'no security archive, its stanza disabled': (
        {'etc/apt/sources.list.d/debian.sources': DEBIAN_SOURCES.replace(
            'Suites: bookworm-security', 'Suites: bookworm-security\nEnabled: no')},
        'http://mirror.example/debian', None),
    'vendors and deb-src alone': (
        {'etc/apt/sources.list': dedent('''\
            deb https://vendor.example/node nodistro main
            deb-src http://source.example/debian bookworm main
            ''')},
        None, None),
}


@pytest.mark.parametrize('files, debian, security', CASES.values(), ids=CASES.keys())
def test_archives(tmp_path, files, debian, security):
    for name, text in {'etc/os-release': 'ID=debian\nVERSION_CODENAME=bookworm\n', **files}.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    for archive, expected in [('debian', debian), ('security', security)]:
        command = [str(REPO / 'scripts' / 'apt-archive'), '--root', str(tmp_path), archive]
        result = subprocess.run(command, capture_output=True, text=True)
        if expected:
            assert (result.returncode, result.stdout, result.stderr) == (0, expected + '\n', '')
        else:
            assert (result.returncode, result.stdout) == (1, '')
            assert f'name no {archive} archive' in result.stderr
            assert str(tmp_path / 'etc' / 'apt') in result.stderr
