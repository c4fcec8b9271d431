#!/usr/bin/env python3
"""Fails when a file of the codec library includes a header of a higher layer.

    check_layers.py CODEC_DIR          check the library (codec/ of the repository)
    check_layers.py --components ROOT  check platform/ and QuickTime/ of the repository
    check_layers.py --self-test        check the checker on small made-up trees

The layers, lowest first: core; kernels and vector; decoder and encoder; api.
A file may include headers of its own layer and of lower ones. Two includes
are outside the layers:
  - the public headers (api/quor.h, api/quor_debug.h for the debugging
    aids and the plane record, and api/quor_altivec.h for the PowerPC
    build's vector converters), which any layer may include; they include
    no header of the library but each other;
  - the hook table (core/hooks.cpp) includes the per-architecture installers
    (vector/*_install.h): the table is filled by the portable modules first
    and then by the installer of the host, so the table's own file is where
    the installers are named.
The components above the library (QuickTime/) see the platform layer
(platform/) and the library's public header only; the platform layer sees
nothing of either. The movie exporter (QuickTime/QuorMediaExporter/) reaches
the codec component only through the Component Manager, so it sees nothing
of QuickTime/codec/.
Includes are resolved as the compiler does with the library's include
directories (the including file's folder, codec/, codec/api/); headers found
nowhere in the tree are system headers and are not checked.
"""
import os
import re
import sys
import tempfile

LAYERS = {'core': 0, 'kernels': 1, 'vector': 1, 'decoder': 2, 'encoder': 2, 'api': 3}
PUBLIC_HEADER = 'api/quor.h'
# The library's public headers: the interface, and the PowerPC build's vector
# converters.
PUBLIC_HEADERS = {PUBLIC_HEADER, 'api/quor_debug.h', 'api/quor_altivec.h'}
HOOK_TABLE = 'core/hooks.cpp'
INSTALLER = re.compile(r'^vector/[A-Za-z0-9_]+_install\.h$')
SOURCE = re.compile(r'\.(h|hpp|c|cc|cpp)$')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def resolve(root, including, name, quoted):
    """The included file as a path relative to root, or None outside the tree."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(including), name))
    candidates += [name, os.path.join('api', name)]
    for c in candidates:
        path = os.path.normpath(c)
        if not path.startswith('..') and os.path.isfile(os.path.join(root, path)):
            return path.replace(os.sep, '/')
    return None


def problems(root):
    found = []
    for folder in sorted(os.listdir(root)):
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        if folder not in LAYERS:
            found.append('%s/: a folder without a layer (add it to LAYERS in %s)'
                         % (folder, os.path.basename(__file__)))
            continue
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for f in sorted(files):
                if not SOURCE.search(f):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, '/')
                with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(root, rel, m.group(2), m.group(1) == '"')
                        if target is None:
                            continue
                        where = '%s:%d' % (rel, number)
                        if rel in PUBLIC_HEADERS:
                            if target not in PUBLIC_HEADERS:
                                found.append('%s: the public header includes %s' % (where, target))
                            continue
                        if target in PUBLIC_HEADERS:
                            continue
                        if rel == HOOK_TABLE and INSTALLER.match(target):
                            continue
                        to = target.split('/')[0]
                        if LAYERS.get(to, -1) > LAYERS[folder]:
                            found.append('%s: %s includes %s, a higher layer'
                                         % (where, folder, target))
    return found


# What each folder above the library may include, by folder prefixes of the
# include (the public header is named by itself); a file follows the rule of
# the longest folder it lies in.
COMPONENT_RULES = {
    'platform': {'platform'},
    'QuickTime': {'QuickTime', 'platform', PUBLIC_HEADER},
    'QuickTime/QuorMediaExporter': {'QuickTime/QuorMediaExporter', 'platform', PUBLIC_HEADER},
}


def within(path, folder):
    return path == folder or path.startswith(folder + '/')


def rule_of(rel):
    folders = [f for f in COMPONENT_RULES if within(rel, f)]
    return max(folders, key=len) if folders else None


def component_problems(root):
    """Includes of platform/ and QuickTime/ that reach past what they may see.

    Their include directories are the repository's root and codec/api/."""
    found = []
    for folder in sorted(f for f in COMPONENT_RULES if '/' not in f):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for f in sorted(files):
                if not SOURCE.search(f):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, '/')
                rule = rule_of(rel)
                allowed = COMPONENT_RULES[rule]
                with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        name = m.group(2)
                        candidates = [os.path.join(os.path.dirname(rel), name)] if m.group(1) == '"' else []
                        candidates += [name, os.path.join('codec', 'api', name)]
                        target = None
                        for c in candidates:
                            path = os.path.normpath(c)
                            if not path.startswith('..') and os.path.isfile(os.path.join(root, path)):
                                target = path.replace(os.sep, '/')
                                break
                        if target is None:
                            continue
                        public = target == 'codec/' + PUBLIC_HEADER
                        if public and PUBLIC_HEADER in allowed:
                            continue
                        if not public and any(within(target, a) for a in allowed if a != PUBLIC_HEADER):
                            continue
                        found.append('%s:%d: %s/ includes %s, which it may not see' % (rel, number, rule, target))
    return found


def self_test():
    # (file, include line, whether the tree stays clean)
    cases = [
        ('core/a.cpp', '#include "core/b.h"', True),
        ('core/a.cpp', '#include "b.h"', True),
        ('core/a.cpp', '#include <vector>', True),
        ('core/a.cpp', '#include "quor.h"', True),
        ('kernels/k.cpp', '#include "api/quor.h"', True),
        ('vector/v.cpp', '#include "api/quor_altivec.h"', True),
        ('api/quor_altivec.h', '#include "quor.h"', True),
        ('decoder/d.cpp', '#include "kernels/k.h"', True),
        ('decoder/d.cpp', '#include "encoder/e.h"', True),
        ('api/x.cpp', '#include "decoder/d.h"', True),
        ('core/hooks.cpp', '#include "vector/altivec_install.h"', True),
        ('core/a.cpp', '#include "decoder/d.h"', False),
        ('core/a.cpp', '#  include <kernels/k.h>', False),
        ('core/a.cpp', '#include "../encoder/e.h"', False),
        ('kernels/k.cpp', '#include "encoder/e.h"', False),
        ('decoder/d.cpp', '#include "qz_decoder.h"', False),
        ('core/plane.cpp', '#include "vector/altivec_install.h"', False),
        ('api/quor.h', '#include "core/b.h"', False),
        ('api/quor_altivec.h', '#include "core/b.h"', False),
        ('extra/f.cpp', '#include "core/b.h"', False),
    ]
    headers = ['core/b.h', 'kernels/k.h', 'decoder/d.h', 'encoder/e.h', 'api/quor.h',
               'api/quor_altivec.h', 'api/qz_decoder.h', 'vector/altivec_install.h']
    failures = 0
    for file, line, clean in cases:
        with tempfile.TemporaryDirectory() as root:
            for h in headers + [file]:
                os.makedirs(os.path.dirname(os.path.join(root, h)), exist_ok=True)
                with open(os.path.join(root, h), 'a', encoding='utf-8') as out:
                    out.write(line + '\n' if h == file else '')
            found = problems(root)
            if (not found) != clean:
                failures += 1
                print('self-test: %s with %r: expected %s, got %s'
                      % (file, line, 'clean' if clean else 'a problem', found or 'clean'))
    # (file, include line, whether the tree stays clean) for the components.
    component_cases = [
        ('QuickTime/codec/a.cpp', '#include "QuickTime/codec/b.h"', True),
        ('QuickTime/codec/a.cpp', '#include "b.h"', True),
        ('QuickTime/codec/a.cpp', '#include "platform/memory.h"', True),
        ('QuickTime/codec/a.cpp', '#include "quor.h"', True),
        ('QuickTime/codec/a.cpp', '#include "codec/api/quor.h"', True),
        ('QuickTime/codec/a.cpp', '#include <stdio.h>', True),
        ('platform/memory.cpp', '#include "platform/memory.h"', True),
        ('QuickTime/codec/a.cpp', '#include "codec/core/b.h"', False),
        ('QuickTime/codec/a.cpp', '#include "qz_decoder.h"', False),
        ('platform/memory.cpp', '#include "quor.h"', False),
        ('platform/memory.cpp', '#include "QuickTime/codec/b.h"', False),
        ('QuickTime/QuorMediaExporter/e.cpp', '#include "QuickTime/QuorMediaExporter/e.h"', True),
        ('QuickTime/QuorMediaExporter/e.cpp', '#include "e.h"', True),
        ('QuickTime/QuorMediaExporter/e.cpp', '#include "platform/memory.h"', True),
        ('QuickTime/QuorMediaExporter/e.cpp', '#include "quor.h"', True),
        ('QuickTime/QuorMediaExporter/e.cpp', '#include "QuickTime/codec/b.h"', False),
        ('QuickTime/QuorMediaExporter/e.cpp', '#include "../codec/b.h"', False),
        ('QuickTime/codec/a.cpp', '#include "QuickTime/QuorMediaExporter/e.h"', True),
    ]
    headers = ['QuickTime/codec/b.h', 'platform/memory.h', 'codec/api/quor.h', 'codec/api/qz_decoder.h',
               'codec/core/b.h', 'QuickTime/QuorMediaExporter/e.h']
    for file, line, clean in component_cases:
        with tempfile.TemporaryDirectory() as root:
            for h in headers + [file]:
                os.makedirs(os.path.dirname(os.path.join(root, h)), exist_ok=True)
                with open(os.path.join(root, h), 'a', encoding='utf-8') as out:
                    out.write(line + '\n' if h == file else '')
            found = component_problems(root)
            if (not found) != clean:
                failures += 1
                print('self-test: %s with %r: expected %s, got %s'
                      % (file, line, 'clean' if clean else 'a problem', found or 'clean'))
    return failures


def main(argv):
    if argv[1:] == ['--self-test']:
        return 1 if self_test() else 0
    if len(argv) == 3 and argv[1] == '--components' and os.path.isdir(argv[2]):
        found = component_problems(argv[2])
    elif len(argv) == 2 and os.path.isdir(argv[1]):
        found = problems(argv[1])
    else:
        print(__doc__.strip())
        return 2
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
