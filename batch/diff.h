// Unified diffs of a file's bytes before and after a run, written as GNU
// diff -u writes them, so that GNU patch -p1 turns the old file into the
// new one byte for byte.
#pragma once
#include <string>

// Appends to *out the unified diff that turns `before` into `after` (any
// bytes: NUL, CR, bytes from 0x80), with `context` lines of context (a
// negative count counts as 0), headed "--- a/PATH" and "+++ b/PATH" with
// PATH without its "." steps and doubled slashes (an absolute PATH
// without a/ and b/, as diff -ru names it), quoted C-style where patch
// could not read it plain.
// Appends nothing when the two are equal. Any correct diff may come out,
// not always the smallest: the cost stays near linear on any input.
void AppendUnifiedDiff(std::string *out, const std::string &path, const std::string &before,
                       const std::string &after, int context = 3);
