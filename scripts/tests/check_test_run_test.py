#!/usr/bin/env python3
"""Runs scripts/check-test-run on small made-up build folders: a CTestTestfile.cmake that lists a
few tests (each /bin/true) with the labels and locales a build would give them, and a real CTest
run chosen as a CI stage chooses it. A sound listing and run passes; each fault fails, named."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "check-test-run"

# (name, labels, LC_ALL): a test of text (S.Text), its twin, and a plain test.
SOUND = [
    ("S.Text", ["prog", "c-twin"], "C"),
    ("S.Text.utf8", ["prog", "utf8"], "C.UTF-8"),
    ("S.Plain", ["prog"], "C"),
]
PLAIN_STAGE = []  # scripts/test
SANITIZER_STAGE = ["-LE", "^c-twin$"]  # scripts/test --sanitize -LE '^c-twin$'


def listing(**changes):
    """SOUND with the labels or locale of some tests replaced: name=(labels, locale)."""
    return [(name, *changes.get(name, (labels, locale))) for name, labels, locale in SOUND]


class CheckTestRun(unittest.TestCase):

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="check-test-run-")
        self.build = pathlib.Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def list_tests(self, tests):
        lines = []
        for name, labels, locale in tests:
            lines.append(f'add_test([=[{name}]=] "/bin/true")')
            lines.append(f'set_tests_properties([=[{name}]=] PROPERTIES LABELS "{";".join(labels)}"'
                         f' ENVIRONMENT_MODIFICATION "LC_ALL=set:{locale}")')
        (self.build / "CTestTestfile.cmake").write_text("\n".join(lines) + "\n")

    def run_stage(self, ctest_args):
        subprocess.run(["ctest", "--test-dir", str(self.build), *ctest_args], check=True,
                       stdout=subprocess.DEVNULL)

    def check(self, each_once):
        args = [sys.executable, str(SCRIPT), str(self.build)] + (["--each-once"] if each_once else [])
        done = subprocess.run(args, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_a_sound_listing_and_run_passes_both_stages(self):
        self.list_tests(SOUND)
        for stage, each_once, ran in ((PLAIN_STAGE, False, "3 tests ran"),
                                      (SANITIZER_STAGE, True, "2 tests ran")):
            with self.subTest(each_once=each_once):
                self.run_stage(stage)
                status, output = self.check(each_once)
                self.assertEqual(status, 0, output)
                self.assertIn(f"{ran} as labelled, 1 of them in C.UTF-8", output)

    def test_each_fault_fails_and_is_named(self):
        cases = [
            ("c-twin on the .utf8 run, not the C run",
             listing(**{"S.Text": (["prog"], "C"), "S.Text.utf8": (["prog", "utf8", "c-twin"], "C.UTF-8")}),
             SANITIZER_STAGE, True,
             ["S.Text.utf8: a C.UTF-8 run labelled c-twin", "S.Text: the C run of S.Text.utf8 without"]),
            ("c-twin on both runs",
             listing(**{"S.Text.utf8": (["prog", "utf8", "c-twin"], "C.UTF-8")}),
             SANITIZER_STAGE, True,
             ["no test of text ran", "S.Text.utf8: both runs labelled c-twin"]),
            ("a .utf8 run given the C locale",
             listing(**{"S.Text.utf8": (["prog", "utf8"], "C")}),
             PLAIN_STAGE, False,
             ["S.Text.utf8: a .utf8 run given the locale C, not C.UTF-8"]),
            ("a plain stage that skipped a test", SOUND, ["-E", "Plain"], False,
             ["S.Plain: did not run"]),
            ("a plain stage that skipped every test of text", SOUND, ["-LE", "utf8|c-twin"], False,
             ["no test of text ran", "S.Text: did not run", "S.Text.utf8: did not run"]),
            ("a sanitizer stage that ran a c-twin test", SOUND, PLAIN_STAGE, True,
             ["S.Text: ran (c-twin: its .utf8 run is enough)"]),
            ("a sanitizer stage that ran no .utf8 run", SOUND, ["-LE", "utf8"], True,
             ["no .utf8 run ran", "S.Text.utf8: did not run"]),
            ("a plain stage that ran no .utf8 run", SOUND, ["-LE", "utf8"], False,
             ["no .utf8 run ran", "S.Text.utf8: did not run"]),
        ]
        for what, tests, stage, each_once, named in cases:
            with self.subTest(what):
                self.list_tests(tests)
                self.run_stage(stage)
                status, output = self.check(each_once)
                self.assertEqual(status, 1, output)
                for fault in named:
                    self.assertIn(fault, output)

    def test_a_run_cut_short_or_missing_is_no_finished_run(self):
        self.list_tests(SOUND)
        status, output = self.check(False)
        self.assertEqual(status, 1, output)
        self.assertIn("no finished test run", output)
        self.run_stage(PLAIN_STAGE)
        log = self.build / "Testing" / "Temporary" / "LastTest.log"
        kept = [line for line in log.read_text().splitlines(keepends=True)
                if not line.startswith("End testing:")]
        log.write_text("".join(kept))
        status, output = self.check(False)
        self.assertEqual(status, 1, output)
        self.assertIn("no finished test run", output)


if __name__ == "__main__":
    # CTest may run this with a locale of its own; the listing is ASCII.
    os.environ.setdefault("LC_ALL", "C")
    unittest.main(verbosity=2)
