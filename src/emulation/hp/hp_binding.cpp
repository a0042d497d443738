// Binds the HP 700/92 parser and reset into the VT/HP layer's parser table.
#include "emulation/hp/hp_services.h"

#include "emulation/vthp/vthp_parsers.h"
#include "session/session_modules.h"

void Bind_hp_parser() {
    VthpParsers& parsers = Vthp_parsers();
    parsers.Parse_hp = Parse_hp_data_stream;
    parsers.Reset_hp_terminal = Reset_hp_terminal;
    Register_session_module(Bind_hp_parser, nullptr);
}
