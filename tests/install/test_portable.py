"""The portable Linux archives (`make portable`): the files each holds, and what its binary asks of
the system it runs on. It may need only the C library, libm, libgcc_s (the unwinder) and the
loader, at the standard path, and no symbol version newer than glibc 2.34 (RHEL 9, Ubuntu 22.04)
or than GCC 11's libgcc_s: everything else is linked in.

QUARNEL_PORTABLE_ARCHIVES names the archives, separated by blanks (scripts/test-portable).
The reader of the ELF file is checked against programs compiled here that break each rule.
"""

import os
import re
import struct
import subprocess
import tarfile
from pathlib import Path

import pytest

ARCHIVES = os.environ.get('QUARNEL_PORTABLE_ARCHIVES', '').split()
LOADERS = {'x86_64': '/lib64/ld-linux-x86-64.so.2', 'aarch64': '/lib/ld-linux-aarch64.so.1'}
LIBRARIES = {'libc.so.6', 'libm.so.6', 'libgcc_s.so.1', *(Path(path).name for path in LOADERS.values())}
NEWEST = {'GLIBC': (2, 34), 'GCC': (11,)}

PT_INTERP, SHT_DYNAMIC, SHT_GNU_VERNEED = 3, 6, 0x6ffffffe
DT_NEEDED, DT_RPATH, DT_RUNPATH = 1, 15, 29


def read_elf(path):
    """(interpreter, needed libraries, {library: [symbol versions]}, run paths) of a 64-bit
    little-endian ELF program, from its program headers, .dynamic and .gnu.version_r."""
    data = Path(path).read_bytes()
    assert data[:4] == b'\x7fELF' and data[4] == 2 and data[5] == 1, f'{path}: not a 64-bit little-endian ELF file'
    phoff, shoff = struct.unpack_from('<QQ', data, 0x20)
    phentsize, phnum, shentsize, shnum = struct.unpack_from('<HHHH', data, 0x36)
    interpreter = None
    for index in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from('<IIQQQQ', data, phoff + index * phentsize)
        if kind == PT_INTERP:
            interpreter = data[offset:offset + size].rstrip(b'\0').decode()
    sections = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + index * shentsize) for index in range(shnum)]

    def string(table, offset):
        start = sections[table][4] + offset
        return data[start:data.index(b'\0', start)].decode()

    needed, versions, run_paths = [], {}, []
    for _, kind, _, _, offset, size, link, info, _, entsize in sections:
        if kind == SHT_DYNAMIC:
            for at in range(offset, offset + size, entsize):
                tag, value = struct.unpack_from('<qQ', data, at)
                if tag == DT_NEEDED:
                    needed.append(string(link, value))
                elif tag in (DT_RPATH, DT_RUNPATH):
                    run_paths.append(string(link, value))
        elif kind == SHT_GNU_VERNEED:
            at = offset
            for _ in range(info):
                _, count, file, aux, following = struct.unpack_from('<HHIII', data, at)
                names, aux_at = [], at + aux
                for _ in range(count):
                    _, _, _, name, aux_following = struct.unpack_from('<IHHII', data, aux_at)
                    names.append(string(link, name))
                    aux_at += aux_following
                versions[string(link, file)] = names
                at += following
    return interpreter, needed, versions, run_paths


def faults(path, loaders=LOADERS.values()):
    """What the program asks of the system beyond what every supported system has."""
    interpreter, needed, versions, run_paths = read_elf(path)
    found = []
    if interpreter not in loaders:
        found.append(f'loader {interpreter}')
    found += [f'library {library}' for library in needed if library not in LIBRARIES]
    found += [f'run path {run_path}' for run_path in run_paths]
    for library, names in versions.items():
        for name in names:
            match = re.fullmatch(r'([A-Z]+)_([0-9.]+)', name)
            newest = NEWEST.get(match[1]) if match else None
            if newest is None or tuple(map(int, match[2].split('.'))) > newest:
                found.append(f'{library} {name}')
    return found


def describe(path):
    """The dynamic section and the newest version of each library, as the test log shows them."""
    interpreter, needed, versions, _ = read_elf(path)

    def newest(names):
        return max(names, key=lambda name: [int(part) for part in re.findall(r'[0-9]+', name)])

    return (f'{Path(path).parent.name}: loader {interpreter}; needs {", ".join(needed)}; newest '
            + ', '.join(f'{library} {newest(names)}' for library, names in sorted(versions.items())))


@pytest.mark.parametrize('archive', ARCHIVES, ids=[Path(archive).name for archive in ARCHIVES])
def test_archive_holds_the_program_and_needs_only_the_c_library(archive, tmp_path):
    name = re.fullmatch(r'(quarnel-[0-9.]+-linux-(x86_64|aarch64))\.tar\.gz', Path(archive).name)
    assert name, archive
    with tarfile.open(archive) as opened:
        listed = sorted(member.name for member in opened.getmembers() if member.isfile())
        opened.extractall(tmp_path)
    assert listed == [f'{name[1]}/{file}' for file in [
        'CHANGELOG.md', 'LICENSE', 'README.md', 'completions/_quarnel', 'completions/quarnel.bash',
        'completions/quarnel.fish', 'notices/Asio.txt', 'notices/GCC-runtime.txt', 'notices/OpenSSL.txt',
        'notices/RE2.txt', 'notices/zlib.txt', 'quarnel', 'quarnel.1']]
    binary = tmp_path / name[1] / 'quarnel'
    print(describe(binary))
    assert faults(binary, [LOADERS[name[2]]]) == []
    # Stripped: no symbol table is left.
    assert b'.symtab' not in binary.read_bytes()


def test_archives_are_named():
    assert len(ARCHIVES) == 2, 'QUARNEL_PORTABLE_ARCHIVES names the x86_64 and the aarch64 archive'


# Programs compiled here, each asking for one thing that a supported system may lack, and one that
# asks for nothing more: the check must name exactly what each asks for (the beginning of each
# fault it names; the C++ runtime's symbol versions come with the library).
PROGRAMS = [
    ('nothing more', 'gcc', 'int main(void) { return 0; }', [], []),
    ('the C++ runtime as a library', 'g++', '#include <string>\nint main(int n, char **) { return std::to_string(n).size(); }',
     [], ['library libstdc++.so.6', 'libstdc++.so.6 ']),
    ('a symbol of glibc 2.36', 'gcc', '#include <stdlib.h>\nint main(void) { return arc4random() & 1; }',
     [], ['libc.so.6 GLIBC_2.36']),
    ('another library', 'gcc', '#include <zlib.h>\nint main(void) { return zlibVersion()[0]; }',
     ['-lz'], ['library libz.so.1']),
    ('a run path', 'gcc', 'int main(void) { return 0; }', ['-Wl,-rpath,/opt/lib'], ['run path /opt/lib']),
]


@pytest.mark.parametrize('compiler, source, flags, expected', [case[1:] for case in PROGRAMS],
                         ids=[case[0] for case in PROGRAMS])
def test_the_check_names_what_a_program_asks_for(tmp_path, compiler, source, flags, expected):
    suffix = 'cpp' if compiler == 'g++' else 'c'
    (tmp_path / f'main.{suffix}').write_text(source)
    subprocess.run([compiler, '-O2', f'main.{suffix}', '-o', 'program', *flags], cwd=tmp_path, check=True)
    found = faults(tmp_path / 'program')
    assert [fault for fault in found if not any(fault.startswith(start) for start in expected)] == []
    assert [start for start in expected if not any(fault.startswith(start) for fault in found)] == []
