#!/usr/bin/env python3
"""Writes the terminal throughput corpora into bench/corpus/.

Each file imitates one kind of program output:
  scroll_ascii.vt   plain log lines scrolling past (build logs, test runs)
  sgr_colour.vt     coloured logs: 16-colour, 256-colour and truecolour SGR
  cjk_emoji.vt      wide CJK text and emoji mixed with ASCII
  redraw.vt         full-screen redraws: cursor motion, erases, synchronized
                    updates, an alternate screen, a status line

The output is deterministic (fixed seed), so the committed files only change
when this script does. The files are kept small; `vt_throughput` feeds a file
repeatedly until enough bytes went through to time it.

Usage: gen_vt_corpus.py [--size BYTES] [--out DIR]
"""

import argparse
import os
import random

ESC = "\x1b"
CSI = ESC + "["

WORDS = (
    "compiling linking running test passed failed warning error module crate "
    "target debug release build cache fetch resolve update index parse emit "
    "kernel socket buffer thread worker queue request response handler"
).split()


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def scroll_ascii(rng, size):
    out = []
    total = 0
    n = 0
    while total < size:
        n += 1
        line = "[%06d] %s::%s %s (%d ms)\r\n" % (
            n, rng.choice(WORDS), rng.choice(WORDS), words(rng, rng.randint(4, 16)),
            rng.randint(0, 5000))
        out.append(line)
        total += len(line)
    return "".join(out)


def sgr_colour(rng, size):
    out = []
    total = 0
    while total < size:
        parts = []
        for _ in range(rng.randint(3, 10)):
            kind = rng.randint(0, 3)
            if kind == 0:
                sgr = "%d" % rng.choice([31, 32, 33, 34, 35, 36, 91, 92, 93, 94])
            elif kind == 1:
                sgr = "38;5;%d" % rng.randint(0, 255)
            elif kind == 2:
                sgr = "38;2;%d;%d;%d" % (rng.randint(0, 255), rng.randint(0, 255),
                                         rng.randint(0, 255))
            else:
                sgr = "1;48;5;%d;38:2::%d:%d:%d" % (rng.randint(0, 255), rng.randint(0, 255),
                                                   rng.randint(0, 255), rng.randint(0, 255))
            parts.append("%s%sm%s%s0m " % (CSI, sgr, words(rng, rng.randint(1, 3)), CSI))
        line = "".join(parts) + "\r\n"
        out.append(line)
        total += len(line.encode())
    return "".join(out)


CJK = "漢字仮名交じり文中文字符테스트日本語の文章全角文字"
EMOJI = "😀🚀✨🔥🎉👍🐍🦀📦✅❌"


def cjk_emoji(rng, size):
    out = []
    total = 0
    while total < size:
        pieces = []
        for _ in range(rng.randint(3, 8)):
            k = rng.randint(0, 2)
            if k == 0:
                pieces.append("".join(rng.choice(CJK) for _ in range(rng.randint(2, 12))))
            elif k == 1:
                pieces.append("".join(rng.choice(EMOJI) for _ in range(rng.randint(1, 4))))
            else:
                pieces.append(words(rng, rng.randint(1, 4)))
        line = " ".join(pieces) + "\r\n"
        out.append(line)
        total += len(line.encode())
    return "".join(out)


def redraw(rng, size, cols=200, rows=50):
    out = [CSI + "?1049h" + CSI + "H" + CSI + "2J"]
    total = len(out[0])
    frame = 0
    while total < size:
        frame += 1
        f = [CSI + "?2026h", CSI + "?25l", CSI + "H"]
        for row in range(1, rows):
            text = words(rng, rng.randint(2, 20))[: cols - 8]
            f.append("%s%d;1H%s%d;%dm%s%s0m%sK" % (
                CSI, row, CSI, rng.choice([0, 1, 2]), rng.choice([32, 33, 36, 37]),
                text, CSI, CSI))
        f.append("%s%d;1H%s7m frame %d %s%s0m" % (CSI, rows, CSI, frame, words(rng, 5), CSI))
        f.append("%s%d;%dH%s?25h%s?2026l" % (CSI, rng.randint(1, rows), rng.randint(1, cols),
                                             CSI, CSI))
        s = "".join(f)
        out.append(s)
        total += len(s)
    out.append(CSI + "?1049l")
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=64 * 1024)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "bench",
                                                   "corpus"))
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(20240611)
    for name, gen in (("scroll_ascii.vt", scroll_ascii), ("sgr_colour.vt", sgr_colour),
                      ("cjk_emoji.vt", cjk_emoji), ("redraw.vt", redraw)):
        data = gen(rng, args.size).encode()
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
        print("%s\t%d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
