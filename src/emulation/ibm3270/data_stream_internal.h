#pragma once
// The parser's stages as data_stream.cpp and structured_fields.cpp share
// them; private to the 3270 library.

#include "emulation/ibm3270/ibm3270_services.h"

enum class ItemResult {
    done,       // the item was handled (or logged and skipped); *consumed bytes taken
    need_more,  // the item runs past the data: held for the next block
    stop,       // the rest of the data cannot be parsed: dropped
};

enum class ParseResult { complete, cut, stopped };

// Parses items from the session's parse state on. data_complete: no more
// bytes of this stream follow (the record ended, or an embedded stream's
// structured field holds all of it). embedded: the data is an embedded
// 3270 data stream (no further embedding is taken). *consumed_total: the
// bytes handled before a cut.
ParseResult Parse_3270_items(int index, Session3270& s, const BYTE* data, int length, bool data_complete,
                             bool embedded, int* consumed_total);
ItemResult Parse_3270_structured_field(int index, Session3270& s, const BYTE* data, int length, bool data_complete,
                                       bool embedded, int* consumed);
