#pragma once
// A small, forgiving scanner over the narrow source of a web page: finds
// tags by name, steps from tag to tag and reads a tag's attributes. It
// builds no tree and changes nothing; results point into the same text.
// Comments ("<!--" to "-->"), script blocks ("<script" to "</script") and
// double-quoted attribute values may hold '<' and '>' and are stepped over
// whole.
//
// The text is [position, end): every look-ahead stops at end (and at a 0
// byte, which ends a page source too), so a page cut anywhere is read
// without going past it. Names compare without regard to case; "blank" is
// the C library's white space.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The first tag with that name at or after the position; null when the
// stop tag (or null for none) comes first or no such tag follows.
const char* FindFirstTag(const char* page, const char* end, const char* name, const char* stop);
// As FindFirstTag, without its log lines: for walks that step from tag to
// tag over a whole page, where two lines a tag would let a page of many tags
// flood the log. Such a walk logs one summary line of its own.
const char* FindFirstTagUnlogged(const char* page, const char* end, const char* name, const char* stop);
// The start of the tag after the one at tag (comments and a script block
// stepped over), or null.
const char* FindNextTag(const char* tag, const char* end);
// Just after the tag, comment or script block at tag; null when it never ends.
const char* SkipTag(const char* tag, const char* end);
// The tag's name into buffer (always terminated, cut to size - 1); true
// when it is not empty.
bool GetTagName(const char* tag, const char* end, char* buffer, std::size_t size);
// '>' or "/>" at the position (after blanks when asked).
bool IsTagEnd(const char* position, const char* end, bool skip_blanks);
// The attribute named `wanted` (any case) or, without a name, the index-th
// (from 0): true when found, with name and value in the buffers (always
// terminated, cut to size - 1).
bool GetTagAttribute(const char* tag, const char* end, int index, char* name, std::size_t name_size, char* value,
                     std::size_t value_size, const char* wanted);
// Every attribute of the tag in order, read in one pass (the way
// GetTagAttribute reads them), handed to `visit` with name and value cut to
// `keep` characters; `visit` returns false to stop. The attributes end at
// the tag's end or at a '<' outside a quoted value (where SkipTag sees the
// next tag begin), so a tag without its '>' is never read on into the tags
// after it. Callers that want all
// attributes use this: asking GetTagAttribute for each index in turn reads
// the tag again from its start every time.
void ForEachTagAttribute(const char* tag, const char* end, std::size_t keep,
                         const std::function<bool(const std::string& name, const std::string& value)>& visit);
// An attribute value as written in HTML, its character references (&amp;
// &lt; &gt; &quot; &apos; &#NN; &#xHH;) replaced by the characters (UTF-8).
// The engine's serialised page writes every '&' of a value as "&amp;". A
// reference it does not know, or a code point out of range, stays as it is.
std::string Decode_html_references(std::string_view text);
