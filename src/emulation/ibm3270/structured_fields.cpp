// Structured fields of a Write Structured Field command: Read Partition
// (queries), Set Reply Mode and an embedded 3270 data stream. Each handler
// reads only inside its own field; a field shorter than its handler needs is
// logged and skipped.

#include "emulation/ibm3270/data_stream_internal.h"
#include "emulation/ibm3270/ibm3270_internal.h"
#include "emulation/ibm3270/orders_3270.h"
#include "foundation/log.h"
#include "platform/byte_io.h"

namespace {

// Bytes each handler reads: length (2), identifier (1), partition (1),
// operation (1) and for a Query List its request type (1).
constexpr int READ_PARTITION_SIZE = 5;
// The request type sits at offset 5, so a Query List without any codes is exactly 6 bytes long and
// leaves a list of length 0.
constexpr int QUERY_LIST_SIZE = 6;
constexpr int SET_REPLY_MODE_SIZE = 5;
constexpr int OUTBOUND_DS_HEADER = 4;
constexpr int SF_HEADER_SIZE = 3;

// The caller has already checked that the field's stated length lies within the data, so comparing
// against that length is enough to keep the reads in bounds. A refusal sends no reply; the field
// is still stepped over by the caller.
void read_partition(int index, const BYTE* field, int length) {
    if (length < READ_PARTITION_SIZE) {
        LogLine(3, LOG_3270, "3270: Read Partition of %d bytes is too short, sess %d", length, index);
        return;
    }
    const BYTE partition = field[3];
    if (partition != 0x00 && partition != 0xFF) {
        LogLine(3, LOG_3270, "Only partition zero is supported.");
        Note_3270_feature_hit(15);
        return;
    }
    const BYTE operation = field[4];
    switch (operation) {
        case RP_QUERY:
        case RP_QUERY_LIST:
            LogLine(0, LOG_3270, "      * Read Partition, query");
            if (operation == RP_QUERY_LIST) {
                if (length < QUERY_LIST_SIZE) {
                    LogLine(3, LOG_3270, "3270: Query List of %d bytes is too short, sess %d", length, index);
                    return;
                }
                // The top two bits of the request type choose the answer. With both clear the
                // bytes from offset 6 on are passed as the wanted codes: a 9-byte field passes 3
                // of them. With either bit set, as in 0x40 or 0x80, the list is ignored and the
                // reply is the same as for a plain Query.
                if (!(field[5] & 0xC0)) {
                    LogLine(0, LOG_3270, "  (listed Query Reply)");
                    Send_3270_query_reply(index, field + QUERY_LIST_SIZE, length - QUERY_LIST_SIZE);
                    return;
                }
            }
            Send_3270_query_reply(index, nullptr, 0);
            return;
        case 0x6E:
        case 0xF2:
        case 0xF6:
            LogLine(3, LOG_3270, "Error: RMA, RB & RM not yet supported in SF!");
            Note_3270_feature_hit(16);
            return;
        default: LogLine(3, LOG_3270, "      * Error: Invalid Read Partition Command %d", operation); return;
    }
}

void set_reply_mode(const BYTE* field, int length) {
    LogLine(0, LOG_3270, "      * Set Reply Mode");
    // The length test has to come first, because the two tests after it read offsets 3 and 4.
    if (length < SET_REPLY_MODE_SIZE || field[3] != 0 || field[4] > 2) {
        LogLine(0, LOG_3270, "      Error: Invalid SRM command");
    } else if (field[4] == 2) {
        LogLine(0, LOG_3270, "      Error: \"Character\" SRM not supported.");
    } else {
        LogLine(0, LOG_3270, "      New Reply-Mode %d", field[4]);
    }
}

// Runs the bytes after the 4-byte header through the ordinary item parser, as if they had come as
// a stream of their own.
void outbound_3270ds(int index, Session3270& s, const BYTE* field, int length, bool embedded) {
    LogLine(0, LOG_3270, "      * 3270 DS");
    if (length < OUTBOUND_DS_HEADER) {
        LogLine(3, LOG_3270, "3270: Outbound 3270DS of %d bytes is too short, sess %d", length, index);
        return;
    }
    if (field[3] != 0) {
        LogLine(3, LOG_3270, "Only partition zero is supported.");
        return;
    }
    // Nesting ends at one level: the parser is called below with its embedded flag set, so a
    // further 3270DS field inside that stream comes back here and is refused. Host data therefore
    // cannot drive the recursion deeper.
    if (embedded) {
        LogLine(3, LOG_3270, "3270: Outbound 3270DS inside an embedded stream refused, sess %d", index);
        return;
    }
    // The embedded bytes begin with a command, not with another structured field, so the parser
    // has to start from the command state.
    s.parse_state = PARSE3270_COMMAND;
    LogLine(0, LOG_3270, "** Recursive call to parse embedded 3270DS **");
    int consumed = 0;
    // The embedded stream is complete by its field's length: an item cut
    // inside it can never be completed and is dropped.
    if (Parse_3270_items(index, s, field + OUTBOUND_DS_HEADER, length - OUTBOUND_DS_HEADER, true, true, &consumed) ==
        ParseResult::cut) {
        // For a field of 20 bytes with 12 consumed, 20 - 4 - 12 = 4 bytes are reported as dropped.
        LogLine(3, LOG_3270, "3270: %d bytes cut at the end of an embedded 3270DS dropped, sess %d",
                length - OUTBOUND_DS_HEADER - consumed, index);
    }
    LogLine(0, LOG_3270, "** Back from recursive call to parser **");
    // The caller is still inside the outer Write Structured Field, so the state goes back for the
    // fields that may follow this one.
    s.parse_state = PARSE3270_STRUCTURED;
}

}  // namespace

// Handles one field at the start of data. need_more asks for the same bytes again with more behind
// them, stop gives up on the rest, and done means that *consumed holds the field's full length.
// *consumed is left untouched on the other two results.
ItemResult Parse_3270_structured_field(int index, Session3270& s, const BYTE* data, int length, bool data_complete,
                                       bool embedded, int* consumed) {
    if (length < SF_HEADER_SIZE) {
        if (data_complete) {
            LogLine(3, LOG_3270, "3270: %d bytes too short for a structured field dropped, sess %d", length, index);
            return ItemResult::stop;
        }
        return ItemResult::need_more;
    }
    int field_length = Get_u16be(data);
    WORD identifier = data[2];
    // These two first bytes open a two-byte identifier: 0x0F followed by 0x02 becomes 0x0F02.
    // Other identifiers stay one byte, and byte 3 is then left to the handler.
    if (identifier == 0x0F || identifier == 0x10) {
        if (length < 4) return data_complete ? ItemResult::stop : ItemResult::need_more;
        identifier = Get_u16be(data + 2);
    }
    if (field_length == 0) {
        // "To the end of the data": the end is only known once the record ended.
        if (!data_complete) return ItemResult::need_more;
        LogLine(0, LOG_3270, "      Calculating SF length");
        field_length = length;
    }
    LogLine(0, LOG_3270, "    Structured Field %04Xh, length %04Xh", identifier, field_length);
    if (field_length > SF_LENGTH_LIMIT) {
        LogLine(3, LOG_3270, "Invalid length for the SF!");
        return ItemResult::stop;
    }
    // Lengths 1 and 2 end up here. Stepping by them would land inside this field's own header and
    // read its bytes as the next field.
    if (field_length < SF_HEADER_SIZE) {
        // A field shorter than its own header cannot be stepped over.
        LogLine(3, LOG_3270, "Invalid length for the SF! (%d)", field_length);
        return ItemResult::stop;
    }
    // More data can still complete the field while the record is open; once it has ended, the
    // missing bytes will not come.
    if (field_length > length) {
        if (!data_complete) return ItemResult::need_more;
        LogLine(3, LOG_3270, "3270: structured field of %d bytes runs past the data (%d), sess %d", field_length,
                length, index);
        return ItemResult::stop;
    }
    *consumed = field_length;
    // The length is handed back before any handler runs, so a field that its handler refuses or
    // does not know is still skipped whole and the next one starts at the right byte.
    switch (identifier) {
        case SFID_READ_PARTITION: read_partition(index, data, field_length); break;
        case SFID_SET_REPLY_MODE: set_reply_mode(data, field_length); break;
        case SFID_OUTBOUND_3270DS: outbound_3270ds(index, s, data, field_length, embedded); break;
        default:
            Note_3270_feature_hit(17);
            LogLine(3, LOG_3270, "Unsupported Structured Field");
            break;
    }
    return ItemResult::done;
}
