'''A copy of the built Lumox.app for a test, with a report script of the test's own and a bundle
identifier of its own, so that tests running side by side (or a Lumox the user runs) never ask
one another to quit.'''

import os
import re
import shutil


def copy_bundle(built, directory, report):
    bundle = os.path.join(directory, 'Lumox.app')
    shutil.copytree(built, bundle)
    with open(os.path.join(bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
        f.write(report)
    info = os.path.join(bundle, 'Contents/Info.plist')
    with open(info) as f:
        text = f.read()
    identifier = 'qelo.Lumox.test.' + os.path.basename(directory)
    text = re.sub(r'(<key>CFBundleIdentifier</key>\s*<string>)[^<]*', r'\g<1>' + identifier, text)
    with open(info, 'w') as f:
        f.write(text)
    return bundle
