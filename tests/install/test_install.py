"""What `cmake --install` puts under a prefix, and the documents generated from the option table:
the manual page, the bash completion and the README's usage block, each checked against the
binary's own --help.

Environment: QUARNEL_BINARY (the built binary) and QUARNEL_BUILD_DIR (its build tree);
QUARNEL_RUNNER, the emulator a cross-built binary runs under (qemu-aarch64), if any.
"""

import os
import re
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BINARY = os.environ.get('QUARNEL_BINARY') or str(REPO / 'build' / 'quarnel')
BUILD_DIR = os.environ.get('QUARNEL_BUILD_DIR') or str(REPO / 'build')
RUNNER = os.environ.get('QUARNEL_RUNNER', '').split()

INSTALLED = [
    'bin/quarnel',
    'share/bash-completion/completions/quarnel',
    'share/doc/quarnel/CHANGELOG.md',
    'share/doc/quarnel/LICENSE',
    'share/doc/quarnel/README.md',
    'share/fish/vendor_completions.d/quarnel.fish',
    'share/man/man1/quarnel.1',
    'share/zsh/site-functions/_quarnel',
]


def help_text():
    return subprocess.run([*RUNNER, BINARY, '--help'], capture_output=True, text=True, check=True).stdout


def help_lines():
    """The option lines of --help, each as (spellings, help part): (['-t', '--target'], 'SSH ...')."""
    lines = help_text().split('Options:\n', 1)[1].splitlines()
    parts = [re.fullmatch(r' +((?:-\w, )?--[\w-]+)(?: <\w+>)? +(.*)', line).groups() for line in lines]
    return [(re.findall(r'--?[\w-]+', names), help_part) for names, help_part in parts]


def help_options():
    return [spellings for spellings, _ in help_lines()]


@pytest.fixture(scope='module')
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp('prefix')
    subprocess.run(['cmake', '--install', BUILD_DIR, '--prefix', str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    return prefix


def test_install_tree(prefix):
    files = sorted(str(p.relative_to(prefix)) for p in prefix.rglob('*') if not p.is_dir())
    assert files == INSTALLED
    binary = prefix / 'bin' / 'quarnel'
    sections = subprocess.run(['readelf', '--section-headers', '--wide', str(binary)],
                              capture_output=True, text=True, check=True).stdout
    assert '.symtab' not in sections and '.comment' not in sections  # stripped
    assert subprocess.run([*RUNNER, binary, '--help'], capture_output=True, text=True).stdout == help_text()
    for document in 'README.md', 'CHANGELOG.md', 'LICENSE':
        assert (prefix / 'share/doc/quarnel' / document).read_bytes() == (REPO / document).read_bytes()


def test_man_page(prefix):
    page = prefix / 'share/man/man1/quarnel.1'
    rendered = subprocess.run(['man', '--warnings', '-l', str(page)], capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH='100', MANPAGER='cat', LC_ALL='C.UTF-8'))
    assert (rendered.returncode, rendered.stderr) == (0, '')
    text = rendered.stdout
    headings = re.findall(r'^([A-Z][A-Z ]+)$', text, re.MULTILINE)
    assert headings == ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'TARGET', 'EXIT STATUS',
                        'ENVIRONMENT', 'SAFETY', 'EXAMPLES', 'SEE ALSO']
    version = subprocess.run([*RUNNER, BINARY, '--version'], capture_output=True, text=True).stdout.split()[1]
    assert f'quarnel {version}' in text.splitlines()[-1]
    options = text.split('\nOPTIONS\n', 1)[1].split('\nTARGET\n', 1)[0]
    described = [re.findall(r'(?<![\w-])--?[\w-]+', line) for line in options.splitlines()
                 if re.match(r' {7}-', line)]
    assert described == help_options()
    for _, help_part in help_lines():
        assert help_part in ' '.join(options.split())


def complete(script, *words):
    """The words bash's completion function offers for the command line `quarnel WORDS`, the
    last word being the one completed."""
    program = ('source "$1"; shift; COMP_WORDS=(quarnel "$@"); COMP_CWORD=$#; _quarnel; '
               'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(['bash', '--norc', '--noprofile', '-c', program, 'bash', str(script), *words],
                            capture_output=True, text=True, check=True)
    return result.stdout.split()


def test_bash_completion(prefix):
    script = prefix / 'share/bash-completion/completions/quarnel'
    assert complete(script, '--ta') == ['--target']
    every_spelling = sorted(sum(help_options(), []))
    assert sorted(complete(script, '-')) == every_spelling
    for spellings in help_options():
        for spelling in spellings:
            assert spelling in complete(script, spelling[:3])
    # a value is not completed from the option names: hosts, remote paths and secrets are not local
    assert complete(script, '-t', '') == complete(script, '--prefix', '-') == []


def test_readme_usage_is_the_help():
    readme = (REPO / 'README.md').read_text()
    usage = readme.split('\n## Usage\n', 1)[1]
    block = re.search(r'```\n(.*?)```\n', usage, re.DOTALL).group(1)
    assert block == help_text()


def test_readme_commands_give_only_options_of_the_help():
    """Every quarnel command in the README's shell and PowerShell blocks (the examples, the scheduled
    jobs' scripts) gives only options that --help lists, each at most once."""
    readme = (REPO / 'README.md').read_text()
    blocks = re.findall(r'^```(?:sh|powershell)\n(.*?)^```', readme, re.MULTILINE | re.DOTALL)
    # Continued lines joined: a backslash in sh, a backquote in PowerShell.
    lines = sum((re.sub(r'[\\`]\n', ' ', block).splitlines() for block in blocks), [])
    commands = [re.split(r' \||>|2>&1', line.split('quarnel', 1)[1])[0] for line in lines
                if re.search(r'(^|[ \\/&])quarnel(\.exe)?"? -', line)]
    assert len(commands) >= 10, commands
    spellings = sum(help_options(), [])
    for command in commands:
        given = re.findall(r'(?<= )--?[A-Za-z][\w-]*', command)
        assert given and set(given) <= set(spellings), command
        assert len(given) == len(set(given)), command
