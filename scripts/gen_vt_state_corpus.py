#!/usr/bin/env python3
"""Writes the terminal-state corpus into components/brisel-vt/tests/data/corpus/.

Each file imitates real program output seen by an 80x24 pane, for the
snapshot, checkpoint and capture round-trip tests:
  shell_session.vt   a shell with prompt marks, a working directory, coloured
                     listings, tab-aligned columns, a progress bar drawn with
                     CR, a long wrapping line and a failing command
  editor.vt          a full-screen editor on the alternate screen: scroll
                     region, status line in inverse, saved cursor, insert
                     mode, cursor style; left open at the end
  colour_logs.vt     coloured log lines (16, 256 and truecolour, underline
                     styles and colours) scrolling into the history
  wide_chars.vt      CJK, emoji and combining marks, wide characters at the
                     right edge and half-overwritten pairs
  alt_screen.vt      a pager that enters and leaves the alternate screen,
                     pushing titles and keyboard modes, with mouse modes
  hyperlinks.vt      OSC 8 links with and without ids, one across a wrap
  prompt_marks.vt    OSC 133 and 633 marks with command lines and statuses
  line_drawing.vt    boxes drawn through DEC Special Graphics in G0 and G1

The output is deterministic (fixed seed), so the committed files only change
when this script does.

Usage: gen_vt_state_corpus.py [--out DIR]
"""

import argparse
import os
import random

ESC = "\x1b"
CSI = ESC + "["
OSC = ESC + "]"
ST = ESC + "\\"
BEL = "\x07"

WORDS = (
    "build test fetch index parse emit worker queue cache module target "
    "release debug socket thread handler request response kernel buffer"
).split()


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def prompt(cwd, status=None):
    out = ""
    if status is not None:
        out += OSC + "133;D;%d" % status + ST
    out += OSC + "7;file://devbox" + cwd + ST
    out += OSC + "133;A" + ST
    out += CSI + "1;32muser@devbox" + CSI + "0m:" + CSI + "1;34m" + cwd + CSI + "0m$ "
    out += OSC + "133;B" + ST
    return out


def command(text):
    return text + "\r\n" + OSC + "133;C" + ST


def shell_session(rng):
    out = OSC + "2;user@devbox: ~" + BEL
    out += prompt("/home/user")
    out += command("ls --color")
    names = ["src", "docs", "build.sh", "README.md", "Cargo.toml", "notes.txt"]
    colours = ["1;34", "1;34", "1;32", "0", "0", "0"]
    out += "  ".join(CSI + c + "m" + n + CSI + "0m" for n, c in zip(names, colours)) + "\r\n"
    out += prompt("/home/user", 0)
    out += command("printf 'a\\tb\\tc\\n'")
    for _ in range(3):
        out += "\t".join(words(rng, 1) for _ in range(4)) + "\r\n"
    out += prompt("/home/user", 0)
    out += command("make")
    for pct in range(0, 101, 20):
        bar = "#" * (pct // 5) + " " * (20 - pct // 5)
        out += "\r[" + bar + "] %3d%%" % pct
    out += "\r\n"
    out += words(rng, 30) + "\r\n"  # wraps at 80 columns
    out += CSI + "31merror:" + CSI + "0m " + words(rng, 5) + "\r\n"
    out += prompt("/home/user/src", 2)
    out += command("cd src && echo done")
    out += "done\r\n"
    out += prompt("/home/user/src", 0)
    out += "git sta"
    return out


def editor(rng):
    out = OSC + "2;vim notes.txt" + ST
    out += CSI + "22;0t"  # push title
    out += CSI + "?1049h" + CSI + "?1h" + ESC + "=" + CSI + "?2004h"
    out += CSI + "H" + CSI + "2J"
    out += CSI + "1;23r"
    for i in range(22):
        out += CSI + "%d;1H" % (i + 1)
        if i < 15:
            out += CSI + "33m%3d " % (i + 1) + CSI + "0m" + words(rng, rng.randint(2, 9))
        else:
            out += CSI + "34m~" + CSI + "0m"
    out += CSI + "24;1H" + CSI + "7m" + " notes.txt [+]".ljust(60) + "16,1  All".rjust(20)
    out += CSI + "0m"
    out += CSI + "5;5H" + ESC + "7"
    out += CSI + "4h" + "inserted " + CSI + "4l"
    out += CSI + "23;1H" + CSI + "K" + CSI + "1m-- INSERT --" + CSI + "0m"
    out += ESC + "8" + CSI + "6 q"
    out += CSI + "S"  # scroll the region up one line
    out += CSI + "10;1H" + CSI + "2K" + words(rng, 4)
    out += CSI + "3;5H"
    return out


def colour_logs(rng):
    out = ""
    levels = [("INFO", "32"), ("WARN", "33"), ("ERROR", "1;31"), ("DEBUG", "2")]
    for i in range(140):
        lvl, c = rng.choice(levels)
        ts = "12:%02d:%02d.%03d" % (i // 60, i % 60, rng.randint(0, 999))
        style = rng.randint(0, 5)
        if style == 0:
            body = CSI + "38;5;%dm" % rng.randint(16, 231) + words(rng, 6) + CSI + "39m"
        elif style == 1:
            body = CSI + "38;2;%d;%d;%dm" % (rng.randint(0, 255), rng.randint(0, 255),
                                            rng.randint(0, 255)) + words(rng, 5) + CSI + "0m"
        elif style == 2:
            body = CSI + "4:3;58;5;196m" + words(rng, 3) + CSI + "4:0;59m " + words(rng, 2)
        elif style == 3:
            body = CSI + "3;9m" + words(rng, 4) + CSI + "23;29m"
        elif style == 4:
            body = CSI + "48;5;236m" + words(rng, 4) + "   " + CSI + "49m"
        else:
            body = CSI + "97;104m" + words(rng, 3) + CSI + "0m"
        out += CSI + "90m" + ts + CSI + "0m " + CSI + c + "m" + lvl.ljust(5) + CSI + "0m " + body
        out += "\r\n"
    out += CSI + "1;35msummary" + CSI + "0m: 140 lines"
    return out


def wide_chars(rng):
    cjk = "漢字仮名交じり文中文字符한국어テキスト"
    emoji = ["\U0001F600", "\U0001F680", "\u2764\ufe0f", "\U0001F44D\U0001F3FD"]
    out = ""
    for i in range(6):
        out += "".join(rng.choice(cjk) for _ in range(rng.randint(5, 20)))
        out += " " + rng.choice(emoji) + " ascii " + "e\u0301a\u0308" + "\r\n"
    out += "x" * 79 + "漢" + "after\r\n"  # the wide character moves to the next line
    out += "ab漢字cd" + CSI + "3G" + "Z" + CSI + "7G" + "Y\r\n"  # halves overwritten
    out += CSI + "41m" + "全角" + CSI + "0m" + "\r\n"
    out += "宽" * 40  # exactly fills a row; pending wrap after a wide character
    return out


def alt_screen(rng):
    out = "before the pager\r\n" + OSC + "0;shell" + BEL
    out += CSI + "22t" + OSC + "2;less README.md" + ST
    out += CSI + ">1u"  # keyboard mode pushed on the primary screen
    out += CSI + "?1049h" + CSI + ">3u" + CSI + "?1000h" + CSI + "?1006h"
    out += CSI + "H" + CSI + "2J"
    for i in range(23):
        out += words(rng, rng.randint(1, 10)) + "\r\n"
    out += CSI + "7m:" + CSI + "27m"
    out += CSI + "<u" + CSI + "?1000l" + CSI + "?1006l" + CSI + "?1049l"
    out += CSI + "23t"
    out += "after the pager\r\n"
    out += CSI + "?1049h" + CSI + "H" + CSI + "2J" + "second visit, still open"
    out += CSI + "?1002h" + CSI + "?1004h"
    return out


def hyperlinks(rng):
    out = "see " + OSC + "8;;https://example.com/docs" + ST + "the docs" + OSC + "8;;" + ST
    out += " and " + OSC + "8;id=x1;file:///tmp/a.txt" + ST + "a.txt" + OSC + "8;;" + ST
    out += "\r\n"
    out += OSC + "8;id=long;https://example.com/" + "p" * 30 + ST
    out += "a long link text that wraps around the right edge of the screen " * 2
    out += OSC + "8;;" + ST + "\r\n"
    out += CSI + "4;58;2;0;0;255m" + OSC + "8;;https://example.org" + BEL + "underlined link"
    out += OSC + "8;;" + BEL + CSI + "0m plain\r\n"
    return out


def prompt_marks(rng):
    out = ""
    out += OSC + "133;A" + ST + "$ " + OSC + "133;B" + ST + "true\r\n"
    out += OSC + "133;C;cmdline=true" + ST + OSC + "133;D;0" + ST
    out += OSC + "633;A" + BEL + "$ " + OSC + "633;B" + BEL + "false\r\n"
    out += OSC + "633;E;false" + BEL + OSC + "633;C" + BEL + OSC + "633;D;1" + BEL
    out += OSC + "133;P;k=i" + ST + "$ " + OSC + "133;B" + ST + "make\r\n"
    out += OSC + "133;C;cmdline_url=make%20all" + ST + words(rng, 6) + "\r\n"
    out += OSC + "133;D;130" + ST
    out += OSC + "133;A" + ST + "$ "
    return out


def line_drawing(rng):
    out = ESC + "(0" + "lqqqqqqqqqqqqqqqqqqk\r\n"
    out += "x" + ESC + "(B" + " status: ok       " + ESC + "(0" + "x\r\n"
    out += "tqqqqqqqqwqqqqqqqqqu\r\n"
    out += "mqqqqqqqqvqqqqqqqqqj" + ESC + "(B\r\n"
    out += ESC + ")0" + "\x0e" + "aaaa" + "\x0f" + " shaded\r\n"
    out += "\x0e" + "q"  # left shifted out, G1 line drawing active
    return out


FILES = {
    "shell_session.vt": shell_session,
    "editor.vt": editor,
    "colour_logs.vt": colour_logs,
    "wide_chars.vt": wide_chars,
    "alt_screen.vt": alt_screen,
    "hyperlinks.vt": hyperlinks,
    "prompt_marks.vt": prompt_marks,
    "line_drawing.vt": line_drawing,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "components", "brisel-vt", "tests", "data", "corpus")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=default)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, make in FILES.items():
        rng = random.Random(name)
        data = make(rng).encode("utf-8")
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
