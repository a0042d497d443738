#pragma once
// The message catalogue: the texts the terminal core shows inside the
// terminal screen (message lines, connection states, host errors), read from
// "emulate.msg" so a localized catalogue can replace them. Messages are
// fixed-width records addressed by group (0-99) and index.
//
// The terminal core loads the catalogue when the emulations start and frees
// it when they stop. Lookups are valid at any time; they never fail but
// answer "*Error1*" (group above 99), "*Error2*" (nothing loaded) or
// "*Error4*" (no such record). User-interface thread only: every lookup
// overwrites the one shared 200-byte message buffer, so a caller that needs
// two messages at once copies the first.

#include "foundation/message_catalogue_format.h"

#include <cstddef>
#include <string>

constexpr const char* MESSAGE_FILE_NAME = "emulate.msg";
constexpr std::size_t MESSAGE_BUFFER_SIZE = 200;
// GetMessageText flag bit 0: drop leading and trailing blanks.
constexpr int MESSAGE_TRIM = 0x1;
// Largest catalogue accepted; a real one is far smaller (100 groups of at
// most 255 records of 255 bytes is about 6.5 MB).
constexpr std::size_t MESSAGE_FILE_MAX_BYTES = 16 * 1024 * 1024;

// Frees a loaded catalogue, then reads "emulate.msg" from the current folder,
// else from the program's folder. Statuses: MessageFileStatus (0 loaded, 1 no
// file, 2 read error, 3 wrong signature, 4 wrong version, 5 wrong check value).
int LoadMessageFile();
// The same for one path (no search): the program's fallback and tests.
int LoadMessageFileFromPath(const std::string& path);
// Frees the catalogue; later lookups give "*Error2*".
void FreeMessageFile();
bool IsMessageFileLoaded();

// Copies record `index` (taken as 8 bits) of `group` into `output` and
// returns `output`. The effective length n is `length` (taken as 8 bits), or
// the record's width when that is 0, and never more than output_size - 1: a
// shorter record is filled with blanks up to n. With MESSAGE_TRIM the outer
// blanks are dropped. A 0 always ends the text. Error texts are cut to
// output_size as well.
char* GetMessageText(int group, int index, char* output, int length, int flags, std::size_t output_size);
// GetMessageText into the shared message buffer (length lowered to 199 when
// it is 200 or more); returns that buffer.
char* LookupMessage(int group, int index, int length, int flags);

// Replaces the first placeholder "%%" followed by `digit` (0-9) in `message`
// by `argument`, so that the result is at most `limit` characters: a message
// longer than limit - strlen(argument) + 3 is first cut there; the argument is
// cut to the room left before the limit, and the rest of the message follows
// as far as it fits. Without a placeholder the (possibly cut) message stays.
// `message` must hold limit + 1 bytes. Returns `message`.
char* InsertMessageArgument(char* message, int digit, const char* argument, int limit);
