#!/usr/bin/python3
'''Both forms of the GNOME Shell extension, as the build made them: each is valid JavaScript of
its kind (node parses the legacy one as a script, the other as an ES module), holds none of the
other form's lines, and its metadata names the shells that load that form (of the ES modules'
form, up to the last it was run in) and keeps it enabled while the screen is locked. Neither holds a
copy of what lumox-host tells it: no wording of the status model, no phrase of the report, no
line of the module's log. Only the form of the installed GNOME Shell runs in it
(extension_test.py); this is what the other gets.

Usage: forms_test.py EXTENSIONS   (the build's gnome-shell folder)'''

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

EXTENSIONS = sys.argv.pop(1) if len(sys.argv) > 1 else None
UUID = 'lumox@qelo'


class FormsTest(unittest.TestCase):
    def test_each_form(self):
        for form, suffix, entry, shells in [('legacy', '.js', 'function init(', ['43', '44']),
                                            ('modules', '.mjs', 'export default class',
                                             ['45', '46', '47', '48', '49', '50'])]:
            with self.subTest(form=form):
                folder = os.path.join(EXTENSIONS, form, UUID)
                with open(os.path.join(folder, 'extension.js')) as f:
                    source = f.read()
                self.assertIn(entry, source)
                self.assertNotIn('//@', source)
                self.assertEqual('import ' in source, form == 'modules')
                self.assertEqual('imports.' in source, form == 'legacy')
                # What lumox-host --model says, and which log lines it passes on.
                for copied in ['<-', 'prevents', 'Keeps', 'keeps the system', 'keeps the display',
                               'Sleeps in', "Won't sleep", 'Display off', 'Min.', 'not known',
                               'Nothing keeps', 'Can sleep', 'Fire Timer', 'Parsing']:
                    self.assertNotIn(copied, source)
                self.assertIn("'--model'", source)
                with open(os.path.join(folder, 'metadata.json')) as f:
                    metadata = json.load(f)
                self.assertEqual(metadata['uuid'], UUID)
                self.assertEqual(metadata['shell-version'], shells)
                # Locking the screen would otherwise disable it, and end the module it started.
                self.assertEqual(metadata.get('session-modes'), ['user', 'unlock-dialog'])
                for name in ['idle', 'sleep', 'display']:
                    self.assertTrue(os.path.exists(
                        os.path.join(folder, f'icons/lumox-{name}-symbolic.svg')))
                self.assertTrue(shutil.which('node'), 'needs node (nodejs) to check each form')
                with tempfile.TemporaryDirectory() as scratch:
                    copy = os.path.join(scratch, 'extension' + suffix)
                    shutil.copy(os.path.join(folder, 'extension.js'), copy)
                    checked = subprocess.run(['node', '--check', copy], capture_output=True,
                                             text=True)
                    self.assertEqual(checked.returncode, 0, checked.stderr)


if __name__ == '__main__':
    if not EXTENSIONS:
        sys.exit(__doc__)
    unittest.main()
