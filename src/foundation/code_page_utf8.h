#pragma once
// UTF-8 <-> UTF-16 conversion into caller buffers, used throughout the
// program wherever host or file text is UTF-8. Pure functions; any thread may
// call them.
//
// Lengths and counts of -1 mean "up to the terminating 0". Both functions
// stop at a 0, never write past the buffer they are given, always leave the
// output terminated (a buffer of n units holds at most n-1 units of text) and
// return the number of units or bytes of text stored. Invalid input becomes
// "?"; a sequence that does not fit whole is cut.

int Utf8ToWide(char16_t* buffer, int capacity, const char* bytes, int length);
int WideToUtf8(char* buffer, int size, const char16_t* text, int count);
