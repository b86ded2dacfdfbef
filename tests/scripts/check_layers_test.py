#!/usr/bin/env python3
"""scripts/check-layers passes on this tree and fails on each kind of planted violation."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers"


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), "--root", str(root)],
                          capture_output=True, text=True, check=False)


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="check-layers."))
        shutil.copytree(ROOT / "src", self.tmp / "src")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def plant(self, relative, line):
        path = self.tmp / "src" / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"#pragma once\n{line}\n", encoding="utf-8")

    def test_this_tree_follows_the_rules(self):
        result = run(self.tmp)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_violations_are_found(self):
        cases = [
            ("capture/Planted.h", '#include "engine/CEngine.h"', "capture may not include engine"),
            ("netcfg/Planted.h", '#include "capture/CRelayDevice.h"',
             "netcfg may not include capture"),
            ("platform/Planted.h", '#include "common/RunState.h"',
             "platform may not include common"),
            ("engine/Planted.h", '#include "app/CommandLine.h"', "engine may not include app"),
            ("ui/Planted.h", "#include <QWidget>", "Qt only in qt/ folders"),
            ("tester/Planted.h", "#include <sys/socket.h>", "system headers only"),
            ("engine/Planted.h", '#include "ui/qt/COperationView.h"',
             "a view is included only by views"),
            ("tester/Planted.h", '#include "platform/linux/Planted.h"',
             "an implementation of one system"),
            ("widgets/Planted.h", "", "not a room"),
        ]
        for relative, line, said in cases:
            with self.subTest(file=relative, line=line):
                self.plant(relative, line)
                try:
                    result = run(self.tmp)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(said, result.stdout)
                    self.assertIn(f"src/{relative}", result.stdout)
                finally:
                    (self.tmp / "src" / relative).unlink()

    def test_allowed_includes_pass(self):
        cases = [
            ("ui/qt/Planted.h", '#include "engine/CEngine.h"\n#include <QWidget>'),
            ("platform/linux/Planted.cpp", "#include <sys/socket.h>"),
            ("engine/Planted.h", '#include "tester/CTesterChannel.h"'),
            ("wire/Planted.h", '#include "common/AddressText.h"'),
        ]
        for relative, line in cases:
            with self.subTest(file=relative):
                self.plant(relative, line)
                try:
                    result = run(self.tmp)
                    self.assertEqual(result.returncode, 0, result.stdout)
                finally:
                    (self.tmp / "src" / relative).unlink()


if __name__ == "__main__":
    unittest.main()
