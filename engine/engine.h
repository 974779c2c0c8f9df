// The rule engine: case-insensitive marker search and region cutting on
// NUL-terminated byte strings. Only A-Z fold (to a-z); every other byte,
// including all bytes from 0x80, matches only itself.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/system/memory.h"

// One file's content on the heap. `size` is every byte the block holds
// for the file: the text, its NUL, and whatever follows a NUL that the file
// itself contains. The rules see the text up to the first NUL; the bytes
// from it on are carried along unchanged. `allocator` made the block and
// resizes it.
struct ContentBlock {
    char *data;
    size_t size;
    const BlockAllocator *allocator;
};

unsigned char FoldByte(unsigned char byte);

// First position at or after `start` whose byte matches `byte`; for NUL
// the string's end. Null for none.
const char *FindCharNoCase(const char *start, char byte);
// 0 when the text matches the pattern over `count` bytes (or up to a NUL
// shared by both); else 1 or -1 by the folded bytes that differ.
int CompareNoCase(const char *text, const char *pattern, size_t count);
// Leftmost occurrence of `pattern` at or after `start`; `start` for an
// empty pattern; null for none.
const char *FindNoCase(const char *start, const char *pattern);
// Moves the string's tail from `position` through its NUL by `distance`
// bytes; returns position + distance.
char *OpenGap(char *position, ptrdiff_t distance);
// Replaces every exact occurrence of `search` by `replacement` (not
// longer than `search`), left to right, in place.
void ReplaceAll(char *text, const char *search, const char *replacement);

// Told of each piece of a cut's result as it is made, in order: the kept
// spans of the text (`replacement` 0) and the replacements (1), none empty.
// Only the last piece can hold the text's NUL, and bytes after it.
struct CutObserver {
    void (*take)(const char *piece, size_t length, int replacement, void *context);
    void *context;
};

// Replaces every region from `startMarker` through the next `endMarker`
// by `replacement`. Returns 1, or 0 when the block could not be resized;
// either way `block` describes a valid block the caller owns, whose text
// holds only whole cuts, and `*replaced` is the number of those cuts.
// Neither marker may be empty. `observer`, when given, is shown the result
// as it is written into the block (nothing when there is no region).
int CutRegions(ContentBlock *block, const char *startMarker, const char *endMarker,
               const char *replacement, size_t *replaced,
               const CutObserver *observer = nullptr);

// 1 when CutRegions with these markers would replace at least one region in
// the text held by the first `length` bytes at `text`: the text ends at the
// first NUL among them, or after all of them; nothing at or beyond `length`
// is read. Reads only; 0 for an empty marker.
int HasRegion(const char *text, size_t length, const char *startMarker, const char *endMarker);

// Where CutRegionsInto puts the result: called with each piece of it in
// order; returns 0 to stop (a write that failed).
typedef int (*PieceSink)(const char *piece, size_t length, void *context);

// What CutRegions would make of the text held by the first `length` bytes
// at `text` (which ends at its first NUL, the bytes from it on carried
// along unchanged), given out in pieces to `sink` instead of made in a
// block: the text is only read. `*replaced` is the number of regions cut.
// 1, or 0 when the sink said stop. Neither marker may be empty. `observer`,
// when given, is shown each piece after the sink took it (nothing when
// there is no region).
int CutRegionsInto(const char *text, size_t length, const char *startMarker,
                   const char *endMarker, const char *replacement, PieceSink sink,
                   void *context, size_t *replaced, const CutObserver *observer = nullptr);
