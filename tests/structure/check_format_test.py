#!/usr/bin/python3
"""Runs the format check of scripts/lib/checks.sh on a small git tree."""
import pathlib
import shutil
import subprocess
import tempfile
import unittest

kRoot = pathlib.Path(__file__).resolve().parents[2]
kChecks = kRoot / "scripts" / "lib" / "checks.sh"

kFormatted = "int Answer() { return 42; }\n"
kUnformatted = "int   Answer( ) {return 42;}\n"


def CheckFormat(tree):
    return subprocess.run(["bash", "-c", f'source "{kChecks}" && check_format'], capture_output=True, text=True,
                          env={"VANTOREL_ROOT": str(tree), "PATH": "/usr/bin:/bin"})


class CheckFormatTest(unittest.TestCase):
    def test_trees(self):
        # (has .clang-format, content of the tracked file, expected to pass)
        cases = [
            (False, kUnformatted, True),
            (True, kFormatted, True),
            (True, kUnformatted, False),
        ]
        for has_style, content, passes in cases:
            with self.subTest(has_style=has_style, content=content), tempfile.TemporaryDirectory() as tree:
                tree = pathlib.Path(tree)
                subprocess.run(["git", "init", "-q", str(tree)], check=True)
                if has_style:
                    shutil.copy(kRoot / ".clang-format", tree / ".clang-format")
                (tree / "answer.cpp").write_text(content)
                subprocess.run(["git", "-C", str(tree), "add", "."], check=True)
                result = CheckFormat(tree)
                self.assertEqual(result.returncode == 0, passes, result.stdout + result.stderr)
                if not passes:
                    self.assertIn("answer.cpp", result.stderr)


if __name__ == "__main__":
    unittest.main()
