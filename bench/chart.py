#!/usr/bin/python3
"""Draws a table of bench/compare.py as a bar chart: an SVG image, one panel per job, a bar of wall
time and one of CPU time per tool, in seconds.

    bench/chart.py REPORT.md CHART.svg [--table N] [--title TEXT]

REPORT.md is compare.py's report, or any Markdown file holding its tables (bench/README.md keeps
the latest run's): the Nth table whose header begins "| job | tool | wall s | CPU s |" is drawn
(the first by default). A row without figures (a tool whose every run failed its check) is drawn
with that note instead of bars. The same table gives the same bytes.
"""

import argparse
import re
import sys
from pathlib import Path
from xml.sax.saxutils import escape

HEADER = re.compile(r'^\| job \| tool \| wall s \| CPU s \|.*\n\|[-:| ]+\|\n((?:\|.*\|\n?)*)', re.MULTILINE)

WIDTH = 760
LABEL_WIDTH = 200        # the tools' names, right-aligned before the bars
BAR_SPACE = 470          # the longest bar of a panel
BAR_HEIGHT = 10
ROW_HEIGHT = 2 * BAR_HEIGHT + 10
COLOURS = {'wall': '#2f5f8f', 'cpu': '#8fb8de'}
LEGEND = {'wall': 'wall time, s', 'cpu': 'CPU time of the client, s'}


def read_table(text, number=1):
    """The rows of the report's Nth table: [(job, tool, wall or None, cpu or None)], in order."""
    tables = HEADER.findall(text)
    if not 1 <= number <= len(tables):
        raise ValueError(f'the report holds {len(tables)} table(s) of compare.py, not a table {number}')
    rows = []
    for line in tables[number - 1].splitlines():
        cells = [cell.strip() for cell in line.strip().strip('|').split('|')]
        job, tool, wall, cpu = cells[:4]
        if (job, tool) in [(row[0], row[1]) for row in rows]:
            raise ValueError(f'the table lists {tool} twice for the {job} job')
        figures = (None, None) if '-' in (wall, cpu) else (float(wall), float(cpu))
        rows.append((job, tool, *figures))
    if not rows:
        raise ValueError('the table has no rows')
    return rows


def text(x, y, content, **attributes):
    extra = ''.join(f' {name.replace("_", "-")}="{value}"' for name, value in attributes.items())
    return f'<text x="{x}" y="{y}"{extra}>{escape(content)}</text>'


def draw(rows, title):
    """The SVG document of the rows, as text."""
    jobs = list(dict.fromkeys(row[0] for row in rows))
    parts = [text(10, 24, title, font_size=15, font_weight='bold')]
    y = 46
    for offset, way in zip((LABEL_WIDTH, LABEL_WIDTH + 150), ('wall', 'cpu')):
        parts.append(f'<rect x="{offset}" y="{y - 10}" width="12" height="12" fill="{COLOURS[way]}"/>')
        parts.append(text(offset + 18, y, LEGEND[way]))
    y += 14
    for job in jobs:
        job_rows = [row for row in rows if row[0] == job]
        longest = max((max(row[2], row[3]) for row in job_rows if row[2] is not None), default=1.0)
        y += 26
        parts.append(text(10, y, job, font_size=14, font_weight='bold'))
        y += 10
        for _, tool, wall, cpu in job_rows:
            weight = {'font_weight': 'bold'} if tool == 'quarnel' else {}
            parts.append(text(LABEL_WIDTH - 8, y + BAR_HEIGHT + 4, tool, text_anchor='end', **weight))
            if wall is None:
                parts.append(text(LABEL_WIDTH, y + BAR_HEIGHT + 4, 'no run passed its check', font_style='italic'))
            else:
                for row_offset, way, value in ((0, 'wall', wall), (BAR_HEIGHT, 'cpu', cpu)):
                    length = max(value / longest * BAR_SPACE, 1.0)
                    top = y + row_offset
                    parts.append(f'<rect x="{LABEL_WIDTH}" y="{top}" width="{length:.1f}" '
                                 f'height="{BAR_HEIGHT - 1}" fill="{COLOURS[way]}"/>')
                    parts.append(text(f'{LABEL_WIDTH + length + 4:.1f}', top + BAR_HEIGHT - 1, f'{value:.2f}',
                                      font_size=10))
            y += ROW_HEIGHT
    height = y + 10
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
            f'viewBox="0 0 {WIDTH} {height}" font-family="sans-serif" font-size="12">\n'
            f'<rect width="{WIDTH}" height="{height}" fill="white"/>\n' + '\n'.join(parts) + '\n</svg>\n')


def write_chart(report, path, title, number=1):
    Path(path).write_text(draw(read_table(report, number), title))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('report', help="compare.py's report, or a Markdown file holding its tables ('-': stdin)")
    parser.add_argument('chart', help='the SVG file to write')
    parser.add_argument('--table', type=int, default=1, help='which of its tables (default: the first)')
    parser.add_argument('--title', default='quarnel and the tools users would pick instead',
                        help='the line above the chart')
    args = parser.parse_args(argv)
    report = sys.stdin.read() if args.report == '-' else Path(args.report).read_text()
    try:
        write_chart(report, args.chart, args.title, args.table)
    except ValueError as error:
        sys.exit(f'chart: {error}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
