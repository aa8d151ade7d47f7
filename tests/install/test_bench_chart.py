"""bench/chart.py, which draws bench/compare.py's tables as bar charts: which table it reads, the
bars it draws from it, what it refuses; and the charts that the README shows are those that
bench/README.md's commands draw from its tables today.
"""

import re
import shlex
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
SVG = '{http://www.w3.org/2000/svg}'

REPORT = """Machine note.

| job | tool | wall s | CPU s | wall / quarnel | CPU / quarnel | note |
|---|---|---:|---:|---:|---:|---|
| walk | quarnel | 1.00 | 0.25 | 1.00 | 1.00 |  |
| walk | lftp | 4.00 | 0.50 | 4.00 | 2.00 |  |
| delete | quarnel | 2.00 | 0.50 | 1.00 | 1.00 |  |
| delete | lftp | - | - | - | - | exit status 1 |

Later text.

| job | tool | wall s | CPU s | wall / quarnel | CPU / quarnel | round trips | note |
|---|---|---:|---:|---:|---:|---:|---|
| walk | quarnel | 3.00 | 0.10 | 1.00 | 1.00 | 600 |  |
"""


def chart(tmp_path, report, *options):
    (tmp_path / 'report.md').write_text(report)
    return subprocess.run([str(REPO / 'bench' / 'chart.py'), str(tmp_path / 'report.md'),
                           str(tmp_path / 'chart.svg'), *options], capture_output=True, text=True)


def bars(svg):
    """The bars of a chart as {(job, tool): (wall bar length, CPU bar length)}, and its notes."""
    root = ElementTree.fromstring(svg)
    job = tool = None
    lengths, notes = {}, {}
    for element in root:
        if element.tag == SVG + 'text' and element.get('font-size') == '14':
            job = element.text
        elif element.tag == SVG + 'text' and element.get('text-anchor') == 'end':
            tool = element.text
        elif element.tag == SVG + 'text' and element.get('font-style') == 'italic':
            notes[(job, tool)] = element.text
        elif element.tag == SVG + 'rect' and job is not None:
            lengths.setdefault((job, tool), []).append(float(element.get('width')))
    return {key: tuple(value) for key, value in lengths.items()}, notes


def test_draws_each_job_on_its_own_scale(tmp_path):
    result = chart(tmp_path, REPORT, '--title', 'A <title>')
    assert result.returncode == 0, result.stderr
    svg = (tmp_path / 'chart.svg').read_text()
    assert '<text x="10" y="24" font-size="15" font-weight="bold">A &lt;title&gt;</text>' in svg
    lengths, notes = bars(svg)
    assert lengths == {('walk', 'quarnel'): (117.5, 29.4), ('walk', 'lftp'): (470.0, 58.8),
                       ('delete', 'quarnel'): (470.0, 117.5)}
    assert notes == {('delete', 'lftp'): 'no run passed its check'}
    assert chart(tmp_path, REPORT, '--title', 'A <title>').returncode == 0
    assert (tmp_path / 'chart.svg').read_text() == svg  # the same table, the same bytes


def test_draws_the_table_it_is_told(tmp_path):
    assert chart(tmp_path, REPORT, '--table', '2').returncode == 0
    assert bars((tmp_path / 'chart.svg').read_text())[0] == {('walk', 'quarnel'): (470.0, 15.7)}


@pytest.mark.parametrize('report, options, error', [
    (REPORT, ['--table', '3'], 'chart: the report holds 2 table(s) of compare.py, not a table 3'),
    ('No table here.\n', [], 'chart: the report holds 0 table(s) of compare.py, not a table 1'),
    (REPORT.split('\n\nLater')[0] + '\n| walk | lftp | 1.00 | 0.50 | 1.00 | 2.00 |  |\n', [],
     'chart: the table lists lftp twice for the walk job'),
], ids=['a table it does not hold', 'no table', 'a tool twice'])
def test_refuses(tmp_path, report, options, error):
    result = chart(tmp_path, report, *options)
    assert (result.returncode, result.stderr.strip()) == (1, error)
    assert not (tmp_path / 'chart.svg').exists()


def test_the_readmes_charts_are_drawn_from_the_latest_run(tmp_path):
    """Each chart command of bench/README.md, run into a temporary folder, draws the file that the
    repository holds: a table changed without its chart fails here."""
    readme = (REPO / 'bench' / 'README.md').read_text()
    commands = [shlex.split(command.replace('\\\n', ' '))
                for command in re.findall(r'^bench/chart\.py .*?(?<!\\)$', readme, re.MULTILINE | re.DOTALL)]
    assert len(commands) == 2
    for command in commands:
        committed = REPO / command[2]
        assert f'({command[2]})' in (REPO / 'README.md').read_text(), 'the README shows it'
        command[2] = str(tmp_path / committed.name)
        subprocess.run([str(REPO / command[0]), *command[1:]], cwd=REPO, check=True)
        assert (tmp_path / committed.name).read_bytes() == committed.read_bytes(), committed
