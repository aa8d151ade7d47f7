"""scripts/tidy, which runs clang-tidy over the sources and checks again only those whose inputs
changed since they passed: what it runs clang-tidy on after each change, in a small checkout of its
own with a stand-in clang-tidy that logs the files it is given and fails on the word FAULT.
"""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
COMPILER = shutil.which('c++') or shutil.which('g++')

FAKE_CLANG_TIDY = '''#!/bin/sh
[ "$1" = --version ] && { echo "fake clang-tidy 1"; exit 0; }
source=$4
echo "$source" >>"$TIDY_LOG"
if grep -q FAULT "$source" "$(dirname "$source")"/*.hpp; then echo "$source: warning: FAULT"; exit 1; fi
'''


def make_checkout(folder):
    (folder / 'scripts').mkdir(parents=True)
    shutil.copy(REPO / 'scripts' / 'tidy', folder / 'scripts' / 'tidy')
    (folder / '.clang-tidy').write_text('Checks: bugprone-*\n')
    src = folder / 'src'
    src.mkdir()
    (src / 'shared.hpp').write_text('int shared();\n')
    (src / 'a.cpp').write_text('#include "shared.hpp"\nint a() { return shared(); }\n')
    (src / 'b.cpp').write_text('int b() { return 2; }\n')
    build = folder / 'build'
    build.mkdir()
    commands = [{'directory': str(build), 'file': str(src / name),
                 'command': f'{COMPILER} -I{src} -O2 -o {name}.o -c {src / name}'}
                for name in ('a.cpp', 'b.cpp')]
    (build / 'compile_commands.json').write_text(json.dumps(commands))
    return folder


def run_tidy(checkout, tmp_path):
    log = tmp_path / 'checked.log'
    log.unlink(missing_ok=True)
    env = dict(os.environ, QUARNEL_TIDY_CACHE=str(tmp_path / 'cache'), TIDY_LOG=str(log))
    done = subprocess.run([checkout / 'scripts' / 'tidy', checkout / 'build', tmp_path / 'clang-tidy',
                           'src/a.cpp', 'src/b.cpp'], cwd=checkout, env=env, capture_output=True,
                          text=True)
    checked = sorted(Path(line).name for line in log.read_text().split()) if log.exists() else []
    return done.returncode, checked, done.stdout


# Each step: what is changed (a file of the checkout and its new text, or another clone), then the
# exit status and the sources that clang-tidy is run on.
STEPS = [
    (None, 0, ['a.cpp', 'b.cpp']),
    (None, 0, []),
    (('src/shared.hpp', 'int shared(); // changed\n'), 0, ['a.cpp']),
    (('src/b.cpp', 'int b() { return 2; } // FAULT\n'), 1, ['b.cpp']),
    (None, 1, ['b.cpp']),
    (('src/b.cpp', 'int b() { return 3; }\n'), 0, ['b.cpp']),
    ('another clone', 0, []),
    (('.clang-tidy', 'Checks: bugprone-*,cert-*\n'), 0, ['a.cpp', 'b.cpp']),
]


@pytest.mark.skipif(COMPILER is None, reason='no C++ compiler (scripts/install-deps build)')
def test_a_source_is_checked_again_only_when_what_it_is_made_of_changes(tmp_path):
    fake = tmp_path / 'clang-tidy'
    fake.write_text(FAKE_CLANG_TIDY)
    fake.chmod(0o755)
    checkout = make_checkout(tmp_path / 'one' / 'quarnel')
    for number, (change, status, checked) in enumerate(STEPS):
        if change == 'another clone':
            checkout = make_checkout(tmp_path / 'the-second' / 'quarnel')
        elif change:
            (checkout / change[0]).write_text(change[1])
        result = run_tidy(checkout, tmp_path)
        assert result[:2] == (status, checked), (number, change, result)
        assert ('FAULT' in result[2]) == (status == 1), result[2]
