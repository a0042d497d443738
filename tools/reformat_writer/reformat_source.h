#pragma once
// The symbolic source of REFORMAT.BIN fixtures: one line per group, test,
// action or item, turned into reformatter definitions that the save
// operations write. Kept beside each generated file so the bytes can be
// reviewed and made again (tools/reformat_writer).
//
//   # a comment; texts in double quotes (\" and \\ inside); numbers decimal or 0x
//   group ["NAME" ["COMMENT"]]          starts a screen group
//   global                              later lines go to the global group
//   test text-matches ROW COL "TEXT" [attr=WORD]
//   test field ROW COL LENGTH
//   test cursor ROW COL [HEIGHT WIDTH]
//   test host-profile "NAME"
//   test text-different ROW COL LENGTH "TEXT"
//   test text-unchanged ROW COL LENGTH
//   test variable "NAME" "VALUE"
//   test no-new-data
//   screen ROWS COLUMNS [font=N] [background=N]
//   text ROW COL "TEXT" [attr=N] [size=N]
//   variable-text ROW COL "NAME" [attr=N] [size=N]
//   copy SROW SCOL DROW DCOL HEIGHT WIDTH [options=N] [attr=N] [size=N]
//   field-value ROW COL LENGTH "VALUE"
//   support speak "TEXT" | support speak-copy ROW COL LENGTH
//   support listen "GRAMMAR" [script="NAME"] [key=N] [delay=1] [settings="TEXT"]
//                  [question="TEXT" answer-grammar="G" affirmative="TEXT" verified="TEXT"
//                   not-verified="TEXT" answer-timeout=SECONDS]   (a question turns verification on)
//   support script "NAME" [wait]
//   closing speak "TEXT" | closing script "NAME" [timeout=MS]
//   result "RESULT" "ACTION"
//   tests-block                         a group's next tests go to a second block
//
// Texts are UTF-8. Rows and columns are 0-based.

#include "reformatter/reformat_file.h"

#include <string>

// Parses the source into definitions; false with a message naming the line.
bool Parse_reformat_source(const std::string& source, ReformatDefinitions* into, std::string* error);
// The file image of the source: Save_reformatter_definitions of the parse.
bool Build_reformat_file(const std::string& source, std::string* bytes, std::string* error);
