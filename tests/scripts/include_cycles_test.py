#!/usr/bin/env python3
"""The include check (scripts/include-cycles.py) on small source trees made for each case."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "include-cycles.py"


def run_on(files):
    """Writes `files` (path: text) under a fresh src folder; the script's exit status and output."""
    with tempfile.TemporaryDirectory() as top:
        root = pathlib.Path(top) / "src"
        root.mkdir()
        for path, text in files.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True,
                              text=True, check=False)
        return done.returncode, done.stdout + done.stderr


class IncludeCyclesTest(unittest.TestCase):
    def test_cycles_are_found_and_named(self):
        cases = [
            ("sources include each other's headers",
             {"pkg/a.h": "", "pkg/a.cc": '#include "pkg/a.h"\n#include "pkg/b.h"\n',
              "pkg/b.h": "", "pkg/b.cc": '#include "pkg/b.h"\n#include "pkg/a.h"\n'},
             ["include cycle: pkg/a -> pkg/b -> pkg/a", "src/pkg/a.cc:2 includes pkg/b",
              "src/pkg/b.cc:2 includes pkg/a"]),
            ("headers include each other",
             {"x.h": '#pragma once\n#include "y.h"\n', "y.h": '  #  include "x.h"\n'},
             ["include cycle: x -> y -> x", "src/x.h:2 includes y", "src/y.h:1 includes x"]),
            ("three units across folders, one include beside the file",
             {"cmd/a.h": '#include "b.h"\n', "cmd/b.h": '#include "pkg/c.h"\n', "pkg/c.h": "",
              "pkg/c.cc": '#include "pkg/c.h"\n#include "cmd/a.h"\n'},
             ["include cycle: cmd/a -> cmd/b -> pkg/c -> cmd/a"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                status, output = run_on(files)
                self.assertEqual(status, 1, output)
                for line in expected:
                    self.assertIn(line, output)

    def test_a_knot_is_named_whole(self):
        status, output = run_on({"a.h": '#include "b.h"\n#include "c.h"\n',
                                 "b.h": '#include "a.h"\n', "c.h": '#include "a.h"\n'})
        self.assertEqual(status, 1, output)
        self.assertIn("include cycle: a -> b -> a", output)
        self.assertIn("knot of 3: a, b, c", output)

    def test_trees_without_a_cycle_pass(self):
        cases = [
            ("a unit including its own header, layers pointing down",
             {"pkg/a.h": '#include "pkg/b.h"\n', "pkg/a.cc": '#include "pkg/a.h"\n',
              "pkg/b.h": "", "cmd/c.cc": '#include "pkg/a.h"\n#include "pkg/b.h"\n'}),
            ("library, generated and missing headers, angle brackets, text after the name",
             {"a.h": '#include <b.h>\n#include "gen/b.pb.h"\n// #include "b.h"\n',
              "b.h": '#include "a.h"  // "b.h"\n#include <a.h>\n'}),
            ("an empty tree", {}),
        ]
        for name, files in cases:
            with self.subTest(name):
                status, output = run_on(files)
                self.assertEqual(status, 0, output)
                self.assertIn("no include cycle", output)
                self.assertNotIn("include cycle:", output)

    def test_the_repository_has_no_cycle(self):
        done = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True,
                              check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
