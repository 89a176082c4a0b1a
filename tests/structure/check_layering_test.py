#!/usr/bin/python3
"""Runs check_layering.py on small fixture trees, one layering fault each (or none)."""
import pathlib
import subprocess
import sys
import unittest

kHere = pathlib.Path(__file__).resolve().parent
kChecker = kHere / "check_layering.py"
kFixtures = kHere / "fixtures"


def RunChecker(src_dir):
    return subprocess.run([sys.executable, str(kChecker), str(src_dir)], capture_output=True, text=True)


class CheckLayeringTest(unittest.TestCase):
    def test_fixture_trees(self):
        # (fixture, expected to pass, texts the report must name)
        cases = [
            ("layered", True, []),
            ("upward_include", False,
             ["foundation/text/utf.h:4:", '#include "database/database.h"', "foundation may not include database"]),
            ("mutual_include", False,
             ["server/server.h:3:", '#include "main/usage.h"', "main/usage.h:2:", '#include "server/server.h"',
              "main and server include each other"]),
        ]
        for fixture, passes, texts in cases:
            with self.subTest(fixture=fixture):
                result = RunChecker(kFixtures / fixture / "src")
                self.assertEqual(result.returncode == 0, passes, result.stdout + result.stderr)
                for text in texts:
                    self.assertIn(text, result.stdout)

    def test_upward_include_is_the_only_problem_reported(self):
        result = RunChecker(kFixtures / "upward_include" / "src")
        problems = [line for line in result.stdout.splitlines() if not line.startswith("layer order:")]
        self.assertEqual(len(problems), 1, result.stdout)


if __name__ == "__main__":
    unittest.main()
