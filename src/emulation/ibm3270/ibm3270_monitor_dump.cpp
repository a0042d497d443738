// The 3270 session record as a session-monitor console receives it (message
// type 49): the fields in their order, each at its natural alignment in a
// 32-bit layout, padded to the record's fixed size, then the attachment:
// the length of the held partial record and its bytes. Called through the
// emulation port on the user-interface thread.
#include "emulation/ibm3270/ibm3270_session.h"

#include "emulation/ibm3270/ibm3270_services.h"
#include "session/record_image.h"

namespace {

constexpr DWORD SM_SESSION_3270_DUMP = 49;
constexpr std::size_t SESSION_3270_IMAGE_SIZE = 12144;

std::vector<BYTE> session_image(const Session3270& s) {
    RecordImage r(SESSION_3270_IMAGE_SIZE);
    r.pointer();  // held data: its bytes in the attachment
    r.bytes(s.characters, sizeof s.characters);
    r.bytes(s.attributes, sizeof s.attributes);
    r.bytes(s.validation, sizeof s.validation);
    r.u16(s.buffer_address);
    r.u16(s.cursor);
    r.u16(s.input_start);
    r.u16(WORD(s.held_data.size()));
    r.u8(s.last_key);
    r.u8(s.model);
    r.u8(s.wcc);
    r.u16(s.parse_state);
    r.u8(s.inbound_record_start);
    r.u8(s.outbound_record_start);
    r.u8(s.alternate_size);
    r.u16(s.state_flags);
    r.bytes(s.host_to_display, sizeof s.host_to_display);
    r.bytes(s.display_to_host, sizeof s.display_to_host);
    r.bytes(s.host_to_display_flags, sizeof s.host_to_display_flags);
    r.bytes(s.display_to_host_flags, sizeof s.display_to_host_flags);
    r.u16(s.server_code_page);
    return r.take();
}

}  // namespace

bool Ibm3270_monitor_dump(int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
    if (type != SM_SESSION_3270_DUMP || index < 0 || index >= IBM3270_SESSIONS || !record || !attachment)
        return false;
    const Session3270* s = Sessions_3270[index];
    if (!s) return false;
    *record = session_image(*s);
    attachment->clear();
    const std::uint32_t length = std::uint32_t(s->held_data.size());
    for (int i = 0; i < 4; ++i) attachment->push_back(BYTE(length >> (8 * i)));
    attachment->insert(attachment->end(), s->held_data.begin(), s->held_data.end());
    return true;
}
