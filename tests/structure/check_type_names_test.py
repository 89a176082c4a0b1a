#!/usr/bin/python3
"""Runs check_type_names.py on small fixture trees: one with a name defined twice, one without."""
import pathlib
import subprocess
import sys
import unittest

kHere = pathlib.Path(__file__).resolve().parent
kChecker = kHere / "check_type_names.py"
kFixtures = kHere / "fixtures" / "type_names"


def RunChecker(src_dir):
    return subprocess.run([sys.executable, str(kChecker), str(src_dir)], capture_output=True, text=True)


class CheckTypeNamesTest(unittest.TestCase):
    def test_fixture_trees(self):
        # (fixture, expected to pass, texts the report must name)
        cases = [
            # Forward declarations, a nested type defined out of its class, the
            # same name in another namespace and in two anonymous namespaces.
            ("apart", True, ["0 defined twice"]),
            ("clash", False, ["vantorel::Span is defined more than once: a/span.h:4, b/span.h:6", "1 defined twice"]),
        ]
        for fixture, passes, texts in cases:
            with self.subTest(fixture=fixture):
                result = RunChecker(kFixtures / fixture / "src")
                self.assertEqual(result.returncode == 0, passes, result.stdout + result.stderr)
                for text in texts:
                    self.assertIn(text, result.stdout)


if __name__ == "__main__":
    unittest.main()
