#!/usr/bin/env python3
"""The include checks of check_layers.py, on small source trees made for each case."""
import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


def run_on(files: dict):
    """check_layers on a tree of `files` (path -> text): its exit status and what it printed."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            status = check_layers.main(["check_layers.py", root])
        return status, errors.getvalue()


BASE = {
    "src/base/error.hpp": "#pragma once\n",
    "src/config/config.hpp": '#include "base/error.hpp"\n',
    "src/http/url.hpp": '#include "base/error.hpp"\n',
    "src/platform/win_util_win.hpp": "#include <windows.h>\n",
    "src/service/manager.hpp": '#include "config/config.hpp"\n',
    "src/service/runner.hpp": '#include "service/manager.hpp"\n',
    "tests/support/fake.hpp": '#include "service/manager.hpp"\n',
}


class CheckLayersTest(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        self.assertEqual(run_on(BASE), (0, ""))

    def test_a_cycle_between_modules_of_one_floor_is_printed(self):
        status, printed = run_on({**BASE, "src/http/url.hpp": '#include "config/config.hpp"\n',
                                  "src/config/config.cpp": '#include "http/url.hpp"\n'})
        self.assertEqual(status, 1)
        self.assertIn("module include cycle: config -> http -> config", printed)
        self.assertIn("config -> http (config/config.cpp)", printed)
        self.assertIn("http -> config (http/url.hpp)", printed)

    def test_a_test_closing_a_cycle_does_not_count(self):
        files = {**BASE, "src/http/url_test.cpp": '#include "config/config.hpp"\n',
                 "src/config/config.cpp": '#include "http/url.hpp"\n'}
        self.assertEqual(run_on(files), (0, ""))

    def test_windows_h_beside_a_service_interface_fails_however_reached(self):
        cases = {
            "directly": '#include <windows.h>\n#include "service/manager.hpp"\n',
            "through a _win header": '#include "platform/win_util_win.hpp"\n'
                                     '#include "service/runner.hpp"\n',
        }
        for name, text in cases.items():
            with self.subTest(name):
                status, printed = run_on({**BASE, "src/service/runner_win.cpp": text})
                self.assertEqual(status, 1)
                self.assertIn("src/service/runner_win.cpp: sees <windows.h>", printed)
                self.assertIn("service/manager.hpp", printed)

    def test_a_test_file_is_checked_too(self):
        status, printed = run_on({**BASE, "tests/e2e/service_win_test.cpp":
                                  '#include <windows.h>\n#include "support/fake.hpp"\n'})
        self.assertEqual(status, 1)
        self.assertIn("tests/e2e/service_win_test.cpp: sees <windows.h>", printed)


if __name__ == "__main__":
    unittest.main()
