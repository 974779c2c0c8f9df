# -*- coding: utf-8 -*-
# Copyright (c) 2026 The Sivrane developers
# MIT License (the LICENSE of Sivrane)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: cut
short_description: Cut marked regions out of text files with sivrane-batch
description:
  - In each file of I(path), and with I(recursive) in the files under each
    folder of it, replaces every region from a start marker through the next
    end marker by a replacement, often nothing. The rules are those of a
    server (a named rule set) of a Sivrane settings file, or those given in
    I(rules).
  - Markers are matched byte by byte, the ASCII letters A-Z without regard
    to case; C(\r) and C(\n) in a marker or replacement stand for CR and LF.
  - Calls C(sivrane-batch) once per task, with C(--json), and reports what
    its JSON says of each file. A file is written whole or not at all, keeps
    its owner, mode, ACL, extended attributes and hard links, and is only
    written when a region was replaced, so a second run reports no change.
  - In check mode the run is a dry run (C(--dry-run)), which changes and
    creates nothing but tells which files would change.
  - In diff mode the run adds C(--diff); each changed file's own unified
    diff gives Ansible the file's before and after (read back from the file
    and the diff), or is shown as it is when the file changed meanwhile.
  - A file that fails (cannot be opened, read or written, or was skipped as
    missing or read-only) fails the task with its reason; every other file
    is still worked on, and I(path)'s results all come back in C(files).
version_added: "1.1.1"
author:
  - The Sivrane developers
requirements:
  - sivrane-batch 1.1.1 or later on the managed host (the Debian package
    sivrane-batch installs this collection too)
options:
  path:
    description:
      - The files to cut, and with I(recursive) folders to cut the files under.
      - Relative paths are taken from the module's working folder; give
        absolute ones.
    type: list
    elements: path
    required: true
    aliases: [paths]
  rules:
    description:
      - Rules given in the task, instead of a server of a settings file;
        applied in their order, each to the text the one before it left.
      - At most 20, each value at most 255 bytes.
      - Not with I(server) or I(settings).
    type: list
    elements: dict
    suboptions:
      start:
        description: The start marker; not empty.
        type: str
        required: true
      end:
        description: The end marker, searched for after the start marker; not empty.
        type: str
        required: true
      replacement:
        description: What takes each region's place.
        type: str
        default: ''
  server:
    description:
      - The server (rule set) of the settings file to run; by default its first.
    type: str
  settings:
    description:
      - The settings file; by default the one sivrane-batch finds
        (C(~/.config/sivrane/), then C(/etc/xdg/sivrane/)).
    type: path
  backup:
    description:
      - Copy each file that changes to a backup beside it (C(NAME.bac),
        C(NAME.bac2), ...) before it is written.
    type: bool
    default: true
  recursive:
    description:
      - Work on the regular files under each folder of I(path), all levels
        down, following no link; hidden files, binary files and Sivrane's
        own files are passed over unless asked for.
    type: bool
    default: false
  include:
    description:
      - With I(recursive), only the files that match one of these globs (a
        glob without C(/) matches a name at any depth).
    type: list
    elements: str
    default: []
  exclude:
    description:
      - With I(recursive), leave out the files and folders that match one of
        these globs; a folder left out is not looked into.
    type: list
    elements: str
    default: []
  hidden:
    description: With I(recursive), work on hidden files and folders too.
    type: bool
    default: false
  binary:
    description: With I(recursive), work on binary files too.
    type: bool
    default: false
  include_backups:
    description: With I(recursive), work on backups too.
    type: bool
    default: false
  jobs:
    description: Files worked on at once; by default one per processor.
    type: int
  executable:
    description: The sivrane-batch program; by default the one on the PATH.
    type: path
notes:
  - Supports check mode and diff mode.
  - The results follow the JSON Lines of C(man sivrane-batch).
'''

EXAMPLES = r'''
- name: Cut the advertisements out of a site, keeping backups
  sivrane.batch.cut:
    path: /var/www/site
    recursive: true
    include: ['*.html', '*.htm']
    exclude: [drafts]
    rules:
      - start: '<!--AD-->'
        end: '<!--/AD-->'

- name: Run the server Notes of a settings file over two files, no backups
  sivrane.batch.cut:
    path:
      - /srv/notes/a.txt
      - /srv/notes/b.txt
    settings: /etc/sivrane/Sivrane.ini
    server: Notes
    backup: false

- name: Replace each region by a mark of its own
  sivrane.batch.cut:
    path: /srv/page.html
    rules:
      - {start: '<b>', end: '</b>', replacement: '<i>gone</i>'}

- name: Fail while a region is left (check mode changes nothing)
  sivrane.batch.cut:
    path: /var/www/site
    recursive: true
    rules:
      - {start: '<!--AD-->', end: '<!--/AD-->'}
  check_mode: true
  register: left
  failed_when: left.changed or left.failures
'''

RETURN = r'''
files:
  description: Each file the run took, in sivrane-batch's order.
  returned: always
  type: list
  elements: dict
  contains:
    path:
      description: The path, as given or as found under a folder.
      type: str
    changed:
      description: Whether the file was written back (in check mode, would be).
      type: bool
    count:
      description: The regions replaced in it; null when it got no count (it failed).
      type: int
    backup:
      description: The backup made of it, or null.
      type: str
    errors:
      description: What went wrong with it, each with C(code), C(text) and the system's C(reason).
      type: list
      elements: dict
  sample:
    - {path: /var/www/site/a.html, changed: true, count: 2,
       backup: /var/www/site/a.html.bac, errors: []}
failures:
  description: The files that failed, each with C(path), C(msg) (its reasons) and C(errors).
  returned: always
  type: list
  elements: dict
  sample:
    - {path: /var/www/site/b.html, msg: '... (Permission denied)',
       errors: [{code: open_failed, text: '...', reason: Permission denied}]}
backups:
  description: The backups this run made.
  returned: always
  type: list
  elements: str
summary:
  description: The summary of sivrane-batch's run (files, written, regions, what -r passed over, ...).
  returned: when sivrane-batch ran
  type: dict
cmd:
  description: The command that was run.
  returned: always
  type: list
  elements: str
rc:
  description: Its exit status.
  returned: when sivrane-batch ran
  type: int
stderr:
  description: Its standard error (its log is JSON on standard output).
  returned: when sivrane-batch ran
  type: str
'''

import base64
import json
import os
import re

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes, to_text

HUNK = re.compile(br'^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@')


def field(record, key):
    """A field of sivrane-batch's JSON: text, or bytes when it came as
    KEY_base64 (not valid text); None when it is null or absent."""
    value = record.get(key)
    if value is None and record.get(key + '_base64') is not None:
        value = base64.b64decode(record[key + '_base64'])
    return value


def as_text(value):
    if value is None:
        return None
    return to_text(value, errors='surrogate_or_strict')


def split_lines(data):
    """Lines as a unified diff counts them: ended by LF, the last maybe not."""
    parts = data.split(b'\n')
    lines = [part + b'\n' for part in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return lines


def parse_hunks(diff):
    """The hunks of one file's unified diff: (old start, old count, new
    start, new count, [(tag, line)]); None when it cannot be read."""
    lines = split_lines(diff)
    hunks = []
    i = 0
    while i < len(lines):
        head = HUNK.match(lines[i])
        i += 1
        if not head:
            continue  # the file's header lines
        old_start, new_start = int(head.group(1)), int(head.group(3))
        old_count = int(head.group(2)) if head.group(2) is not None else 1
        new_count = int(head.group(4)) if head.group(4) is not None else 1
        body = []
        old_left, new_left = old_count, new_count
        while old_left > 0 or new_left > 0 or (i < len(lines) and lines[i][:1] == b'\\'):
            if i >= len(lines):
                return None
            line = lines[i]
            i += 1
            tag = line[:1]
            if tag == b'\\':
                # The line before it has no line end in the file.
                if not body or not body[-1][1].endswith(b'\n'):
                    return None
                body[-1] = (body[-1][0], body[-1][1][:-1])
                continue
            if tag in (b' ', b'-'):
                old_left -= 1
            if tag in (b' ', b'+'):
                new_left -= 1
            if tag not in (b' ', b'-', b'+') or old_left < 0 or new_left < 0:
                return None
            body.append((tag, line[1:]))
        hunks.append((old_start, old_count, new_start, new_count, body))
    return hunks


def apply_hunks(content, hunks, reverse):
    """The other side of the diff from `content` (the old side, or with
    `reverse` the new one); None when the content is not that side."""
    lines = split_lines(content)
    gone, added = (b'+', b'-') if reverse else (b'-', b'+')
    out = []
    at = 0
    for old_start, old_count, new_start, new_count, body in hunks:
        start, count = (new_start, new_count) if reverse else (old_start, old_count)
        index = start if count == 0 else start - 1
        if index < at or index > len(lines):
            return None
        out.extend(lines[at:index])
        at = index
        for tag, line in body:
            if tag == added:
                out.append(line)
                continue
            if at >= len(lines) or lines[at] != line:
                return None
            at += 1
            if tag == b' ':
                out.append(line)
    out.extend(lines[at:])
    return b''.join(out)


def diff_entry(path, diff, dry_run):
    """Ansible's diff of one file: its before and after, one read from the
    file as it is now (before in a dry run, after in a run) and the other
    made from the run's diff; the diff itself when that fails (the file
    changed since, or cannot be read)."""
    shown = as_text(path)
    hunks = parse_hunks(diff)
    try:
        with open(to_bytes(path, errors='surrogate_or_strict'), 'rb') as f:
            now = f.read()
    except (IOError, OSError):
        now = None
    other = apply_hunks(now, hunks, not dry_run) if hunks and now is not None else None
    if other is None:
        return {'prepared': to_text(diff, errors='surrogate_then_replace')}
    before, after = (now, other) if dry_run else (other, now)
    return {'before_header': shown, 'after_header': shown,
            'before': to_text(before, errors='surrogate_then_replace'),
            'after': to_text(after, errors='surrogate_then_replace')}


def describe(error):
    """An error as the command line words it: its text, the system's reason."""
    text = ' '.join(to_text(error.get('text') or error.get('code') or 'error').split())
    reason = error.get('reason')
    if reason and reason not in text:
        text += ' (%s)' % reason
    return text


def file_result(record, dry_run):
    path = as_text(field(record, 'path'))
    # A dry run says what it would write in would_write where sivrane-batch
    # gives that field, and in written where it does not.
    if dry_run and 'would_write' in record:
        changed = bool(record['would_write'])
    else:
        changed = bool(record.get('written'))
    errors = []
    for error in record.get('errors') or []:
        errors.append({'code': error.get('code'), 'text': as_text(error.get('text')),
                       'reason': error.get('reason')})
    if record.get('reason') and not any(e['reason'] for e in errors):
        errors.append({'code': record.get('code') or 'error', 'text': None,
                       'reason': record['reason']})
    return {'path': path, 'changed': changed, 'count': record.get('count'),
            'backup': as_text(field(record, 'backup')), 'errors': errors}


def command(module, executable):
    params = module.params
    cmd = [executable, '--json']
    if module.check_mode:
        cmd.append('--dry-run')
    if module._diff:
        cmd.append('--diff')
    if params['settings'] is not None:
        cmd += ['--settings', params['settings']]
    if params['server'] is not None:
        cmd += ['--server', params['server']]
    for rule in params['rules'] or []:
        cmd += ['--cut', rule['start'], rule['end']]
        if rule['replacement']:
            cmd += ['--with', rule['replacement']]
    if not params['backup']:
        cmd.append('--no-backup')
    if params['recursive']:
        cmd.append('--recursive')
    for glob in params['include']:
        cmd += ['--include', glob]
    for glob in params['exclude']:
        cmd += ['--exclude', glob]
    for name in ('hidden', 'binary'):
        if params[name]:
            cmd.append('--' + name)
    if params['include_backups']:
        cmd.append('--include-backups')
    if params['jobs'] is not None:
        cmd += ['--jobs', str(params['jobs'])]
    # A path - would be standard input: here it can only be a file so named.
    cmd.append('--')
    cmd += ['./-' if path == '-' else path for path in params['path']]
    return cmd


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type='list', elements='path', required=True, aliases=['paths']),
            rules=dict(type='list', elements='dict', options=dict(
                start=dict(type='str', required=True),
                end=dict(type='str', required=True),
                replacement=dict(type='str', default=''),
            )),
            server=dict(type='str'),
            settings=dict(type='path'),
            backup=dict(type='bool', default=True),
            recursive=dict(type='bool', default=False),
            include=dict(type='list', elements='str', default=[]),
            exclude=dict(type='list', elements='str', default=[]),
            hidden=dict(type='bool', default=False),
            binary=dict(type='bool', default=False),
            include_backups=dict(type='bool', default=False),
            jobs=dict(type='int'),
            executable=dict(type='path'),
        ),
        mutually_exclusive=[('rules', 'server'), ('rules', 'settings')],
        supports_check_mode=True,
    )
    executable = module.params['executable'] or module.get_bin_path('sivrane-batch', required=True)
    cmd = command(module, executable)
    result = {'changed': False, 'cmd': cmd, 'files': [], 'failures': [], 'backups': []}

    rc, out, err = module.run_command(cmd, encoding=None)
    stderr = to_text(err, errors='surrogate_then_replace')
    result.update(rc=rc, stderr=stderr)
    records, summary = [], None
    for line in out.splitlines():
        if not line.strip():
            continue
        try:
            record = json.loads(to_text(line, errors='surrogate_or_strict'))
        except ValueError:
            module.fail_json(msg='sivrane-batch wrote a line that is no JSON: %r' % line[:200],
                             **result)
        if record.get('type') == 'file':
            records.append(record)
        elif record.get('type') == 'summary':
            summary = record
    if summary is None:
        # Bad usage or no settings file: nothing was touched.
        module.fail_json(msg=stderr.strip() or 'sivrane-batch ended with status %d and no '
                         'summary' % rc, **result)
    result['summary'] = summary

    dry_run = bool(summary.get('dry_run'))
    for record in records:
        entry = file_result(record, dry_run)
        result['files'].append(entry)
        if entry['changed']:
            result['changed'] = True
        if entry['backup']:
            result['backups'].append(entry['backup'])
        if entry['errors']:
            result['failures'].append({
                'path': entry['path'], 'errors': entry['errors'],
                'msg': '; '.join(describe(e) for e in entry['errors'])})

    if module._diff:
        diffs = []
        for record in records:
            diff = field(record, 'diff')
            if diff:
                diffs.append(diff_entry(field(record, 'path'),
                                        to_bytes(diff, errors='surrogate_or_strict'), dry_run))
        result['diff'] = diffs

    failures = result['failures']
    if failures:
        module.fail_json(msg='%d of %d files failed: %s' % (
            len(failures), len(records),
            '; '.join('%s: %s' % (f['path'], f['msg']) for f in failures)), **result)
    if rc != 0 or summary.get('failed') or summary.get('stopped'):
        # A failure of no file's: a folder that could not be listed, rules
        # the settings file does not hold, a stop.
        module.fail_json(msg=stderr.strip() or 'sivrane-batch ended with status %d' % rc,
                         **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
