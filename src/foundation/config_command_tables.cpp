// Id-to-field tables of the configuration command groups. A plain entry
// stores the command's value with the field's width (little-endian, widened
// without sign); commands with particular handling are in config_command.cpp.

#include "foundation/config_command_internal.h"

namespace config_command_internal {

// Makes one table entry from an id and a member of TerminalConfigImage. Offset, width and name all
// come from the member itself, so moving or resizing it in the image needs no change here, while
// renaming it changes the name the editor shows. The member must be 1, 2 or 4 bytes wide. Braces
// forbid narrowing, so an id above 255 fails to compile. Two ids may share a member, as 22 and 246
// of group 0 do with AutoEnterMode.
#define FIELD(id, field) \
    FieldEntry { id, offsetof(TerminalConfigImage, field), sizeof(TerminalConfigImage::field), #field }

// g0: 122 entries
const FieldEntry g0_fields[] = {
    FIELD(1, SwapEnterNewLine),
    FIELD(2, DeviceCommandMode),
    FIELD(3, TerminalOption3),
    FIELD(4, TerminalOption4),
    FIELD(6, BeepsOff),
    FIELD(7, BeepFrequencyHz),
    FIELD(8, BeepDurationMs),
    FIELD(9, MessagePauseMs),
    FIELD(10, MessageBeepCount),
    FIELD(11, SlowMessagePause),
    FIELD(12, PrinterType),
    FIELD(13, PrintMode),
    FIELD(14, PanColumnMargin),
    FIELD(15, PanRightColumnMargin),
    FIELD(16, ManualPanRowStep),
    FIELD(17, ManualPanColumnStep),
    FIELD(18, FieldScanAttributes5250),
    FIELD(19, ScanPrefixOn),
    FIELD(21, ScanCommandChar),
    FIELD(22, AutoEnterMode),
    FIELD(23, HoldScansWhileInhibited),
    FIELD(24, ScanFullFieldAction),
    FIELD(25, ScanFullFieldBeep),
    FIELD(26, MessageDisplayMode),
    FIELD(30, PrintDataDetect),
    FIELD(77, AutoEnterMode3270),
    FIELD(82, NewLineIsEnter),
    FIELD(84, SysReqAsAid3270),
    FIELD(85, PanColumnsMode),
    FIELD(86, PanRowsMode),
    FIELD(87, ScanExtraKey3270),
    FIELD(88, LocalKeysEnabled),
    FIELD(89, HostCursorKeys),
    FIELD(90, TerminalOption90),
    FIELD(92, ScannerParameter42),
    FIELD(93, PrintDataEscapeChar),
    FIELD(94, TerminalOption94),
    FIELD(95, TerminalOption95),
    FIELD(96, TcpKeepAlive),
    FIELD(97, AutoConnect),
    FIELD(98, MessageLines),
    FIELD(103, PanRowStep),
    FIELD(104, PanColumnStep),
    FIELD(106, PrintDataOption106),
    FIELD(107, ScanKeyMapping3270),
    FIELD(108, TerminalOption108),
    FIELD(109, UnderlineInputFields),
    FIELD(110, NetworkCheckOption),
    FIELD(111, ScannerParameter2),
    FIELD(112, ScannerParameter3),
    FIELD(113, ScannerParameter4),
    FIELD(114, ScannerParameter5),
    FIELD(117, TerminalOption117),
    FIELD(118, SwapDecimalComma),
    FIELD(119, TerminalOption119),
    FIELD(120, TerminalOption120),
    FIELD(129, TerminalOption129),
    FIELD(134, ViewFixedRow),
    FIELD(135, ViewFixedColumn),
    FIELD(136, ViewFixed),
    FIELD(137, ScanEndKey3270),
    FIELD(138, ProgramExitKey),
    FIELD(150, PreferredViewOn),
    FIELD(151, PreferredViewRow),
    FIELD(152, PreferredViewColumn),
    FIELD(159, TerminalOption159),
    FIELD(160, TerminalOption160),
    FIELD(161, TerminalOption161),
    FIELD(162, MessageStatusRow),
    FIELD(163, PrinterConnection),
    FIELD(164, FocusHandlingMode),
    FIELD(165, BeepVolume),
    FIELD(166, BooklandToIsbn),
    FIELD(167, BooklandOption),
    FIELD(180, TerminalOption180),
    FIELD(181, CursorFieldCheck5250),
    FIELD(182, KeysAsScanInput),
    FIELD(183, SerialPrinterPort),
    FIELD(184, SerialPrinterBaud),
    FIELD(190, DeviceNameSuffix),
    FIELD(194, ScannerOption194),
    FIELD(195, ColumnSeparatorStyle),
    FIELD(196, MainWindowMode),
    FIELD(203, ScannerParameter6),
    FIELD(204, ScannerParameter19),
    FIELD(209, ScanFieldMode),
    FIELD(210, bDisableScanner),
    FIELD(213, ScannerOption213),
    FIELD(216, ScannerOption216),
    FIELD(217, DragPanEnabled),
    FIELD(218, DragPanInverted),
    FIELD(221, ScannerOption221),
    FIELD(222, ScannerOption222),
    FIELD(223, ScannerOption223),
    FIELD(224, ScannerSettingsLocked),
    FIELD(225, ScannerParameter0),
    FIELD(229, MonitorPort),
    FIELD(230, FontQuality),
    FIELD(231, TerminalOption231),
    FIELD(232, TerminalOption232),
    FIELD(234, NetworkCheck),
    FIELD(235, StatisticsInterval),
    FIELD(236, SleepTimeoutSeconds),
    FIELD(237, InactivityDisconnectSeconds),
    FIELD(238, NoClickToPosition),
    FIELD(239, BatteryIndicatorMode),
    FIELD(240, NetworkQuickPoll),
    FIELD(241, IndicatorNotificationArea),
    FIELD(242, IndicatorCorner),
    FIELD(243, ShutdownOnDisconnect),
    FIELD(244, DeviceKeyIndicators),
    FIELD(245, Ibm5250Option245),
    FIELD(246, AutoEnterMode),
    FIELD(247, StartupProfileFlags),
    FIELD(249, TerminalOption249),
    FIELD(250, TerminalOption250),
    FIELD(251, AutoKeyCode),
    FIELD(252, AutoKeyInterval),
    FIELD(253, ExtraRow5250),
    FIELD(254, DsptOption254),
    FIELD(255, ScanSound),
};
// g0f: 17 entries
const FieldEntry g0f_fields[] = {
    FIELD(31, WebOption31),
    FIELD(40, MsrTimeoutSeconds),
    FIELD(171, MonochromeDisplay),
    FIELD(172, MainWindowOption172),
    FIELD(178, ScreenFontSize),
    FIELD(200, MsrEnabled),
    FIELD(201, MsrDataOption),
    FIELD(202, MsrOption),
    FIELD(205, GlyphInsetLeft),
    FIELD(206, GlyphInsetRight),
    FIELD(207, GlyphInsetTop),
    FIELD(208, GlyphInsetBottom),
    FIELD(211, ScannerEnableOption),
    FIELD(214, HotSpotMenuNumbers),
    FIELD(215, HotSpotFunctionKeys),
    FIELD(226, TerminalOption226),
    FIELD(233, ScannerBeep),
};
// g4: 49 entries
const FieldEntry g4_fields[] = {
    FIELD(1, Foreground5250),
    FIELD(2, VtHpOption2),
    FIELD(3, VtHpOption3),
    FIELD(4, VtHpOption4),
    FIELD(5, HpMessageRow),
    FIELD(7, VtHpOption7),
    FIELD(8, VtHpOption8),
    FIELD(11, VtHpOption11),
    FIELD(12, VtHpOption12),
    FIELD(13, StripDataIdentifiers),
    FIELD(21, VtHpOption21),
    FIELD(22, VtHpOption22),
    FIELD(23, VtHpOption23),
    FIELD(25, VtHostCursorOption),
    FIELD(26, VtHpOption26),
    FIELD(33, VtBackspaceMode),
    FIELD(39, VtHpOption39),
    FIELD(40, VtHpOption40),
    FIELD(41, VtHpOption41),
    FIELD(42, VtC1AsText),
    FIELD(43, VtHpOption43),
    FIELD(44, VtForeground),
    FIELD(45, VtBackground),
    FIELD(46, Vt100Foreground),
    FIELD(47, Vt100Background),
    FIELD(48, Vt220Foreground),
    FIELD(49, Vt220Background),
    FIELD(50, XtermForeground),
    FIELD(51, XtermBackground),
    FIELD(52, HpForeground),
    FIELD(53, HpBackground),
    FIELD(54, IbmForeground),
    FIELD(55, IbmBackground),
    FIELD(56, Background5250),
    FIELD(57, StatusBoxForeground),
    FIELD(58, StatusBoxBackground),
    FIELD(59, CursorColour1),
    FIELD(60, CursorColour2),
    FIELD(61, VtRows),
    FIELD(62, VtColumns),
    FIELD(63, RightToLeftVt),
    FIELD(64, VtHpOption64),
    FIELD(65, AttributeColour1),
    FIELD(66, AttributeColour2),
    FIELD(67, AttributeColour3),
    FIELD(68, AttributeColour4),
    FIELD(69, VtColourOption69),
    FIELD(70, VtColourOption70),
    FIELD(72, VtHpOption72),
};
// g6: 17 entries
const FieldEntry g6_fields[] = {
    FIELD(1, RfidEnabled),
    FIELD(4, RfidOption4),
    FIELD(5, RfidOption5),
    FIELD(6, RfidConfigureValue1),
    FIELD(7, RfidTagSound),
    FIELD(8, RfidMaxTags),
    FIELD(9, RfidCursorFieldMode),
    FIELD(10, RfidOption10),
    FIELD(11, RfidOption11),
    FIELD(12, RfidFormatOption12),
    FIELD(13, RfidFormatOption13),
    FIELD(17, RfidIntervalMs),
    FIELD(18, RfidOption18),
    FIELD(19, RfidConfigureValue3),
    FIELD(20, RfidConfigureValue4),
    FIELD(21, RfidOption21),
    FIELD(22, RfidConfigureValue5),
};
// g7: 13 entries
const FieldEntry g7_fields[] = {
    FIELD(1, SshProt),
    FIELD(2, Compression),
    FIELD(3, RekeyTime),
    FIELD(5, AuthTIS),
    FIELD(6, AuthKI),
    FIELD(7, ChangeUsername),
    FIELD(8, BugIgnore1),
    FIELD(9, BugPlainPW1),
    FIELD(10, BugHMAC2),
    FIELD(11, BugDeriveKey2),
    FIELD(12, BugRSAPad2),
    FIELD(13, BugPKSessID2),
    FIELD(14, Bugrekey2),
};
// g8: 29 entries
const FieldEntry g8_fields[] = {
    FIELD(1, WebKeyIndicator),
    FIELD(2, SecurePageIndicator),
    FIELD(3, WebEnableHttp11),
    FIELD(4, WebProxyHttp11),
    FIELD(5, WebOption5),
    FIELD(6, WebOption6),
    FIELD(7, WebAnchorUnderline),
    FIELD(8, WebConnectCheck),
    FIELD(10, WebOption10),
    FIELD(11, WebOption11),
    FIELD(13, WebOption13),
    FIELD(15, WebOption15),
    FIELD(16, WebOption16),
    FIELD(17, WebBrowserOption17),
    FIELD(18, WebOption18),
    FIELD(19, WebOption19),
    FIELD(20, WebOption20),
    FIELD(21, WebScanOption21),
    FIELD(23, WebOption23),
    FIELD(25, WebOption25),
    FIELD(26, WebKeyOption26),
    FIELD(27, WebScanOption),
    FIELD(30, WebOption30),
    FIELD(31, WebSessionCallback1),
    FIELD(34, WebSessionCookies),
    FIELD(38, WebOption38),
    FIELD(39, WebTimeout1Seconds),
    FIELD(40, WebTimeout2Seconds),
};
// g9: 76 entries
const FieldEntry g9_fields[] = {
    FIELD(11, KeyIndicatorMode),
    FIELD(12, TerminalOption9_12),
    FIELD(14, KeyboardOption9_14),
    FIELD(15, ScannerParameter7),
    FIELD(16, ScannerParameter8),
    FIELD(17, ScannerParameter9),
    FIELD(18, ScannerParameter10),
    FIELD(19, ScannerParameter11),
    FIELD(20, ScannerParameter12),
    FIELD(21, ScannerParameter13),
    FIELD(22, ScannerParameter14),
    FIELD(23, ScannerParameter15),
    FIELD(24, NetworkLogMaxKb),
    FIELD(25, DsptParcelOption25),
    FIELD(26, ScannerParameter16),
    FIELD(27, ScannerParameter17),
    FIELD(28, ScannerParameter18),
    FIELD(29, UnderlineCursor),
    FIELD(31, TerminalOption9_31),
    FIELD(33, ScannerParameter21),
    FIELD(34, ScannerParameter22),
    FIELD(35, ScannerParameter23),
    FIELD(38, ScannerParameter25),
    FIELD(39, SessionInitTimeout),
    FIELD(40, ScannerParameter26),
    FIELD(41, ScannerParameter27),
    FIELD(42, ScannerParameter28),
    FIELD(43, ScannerParameter29),
    FIELD(44, ScannerParameter30),
    FIELD(45, ScannerParameter31),
    FIELD(46, ScannerParameter32),
    FIELD(47, ScannerParameter33),
    FIELD(48, ScannerParameter34),
    FIELD(50, DoubleByteDisplay),
    FIELD(51, ScannerParameter35),
    FIELD(52, ScannerParameter36),
    FIELD(53, ScannerParameter37),
    FIELD(54, NetworkExtensionOn),
    FIELD(55, ScannerParameter38),
    FIELD(56, KeyNamesInBrackets),
    FIELD(58, ScannerParameter40),
    FIELD(59, ScanIntervalMs),
    FIELD(62, BatteryWarningLevel),
    FIELD(63, NoConnectionShutdownSeconds),
    FIELD(64, InactivityShutdownSeconds),
    FIELD(65, TerminalOption9_65),
    FIELD(66, TerminalOption9_66),
    FIELD(67, NoScreenCentring),
    FIELD(71, DeviceTonesOff),
    FIELD(72, ReloadScannerOnForeground),
    FIELD(73, MainWindowOption73),
    FIELD(74, SpeechIndicator),
    FIELD(75, WirelessCheck),
    FIELD(76, TcpPrinterSendIntervalMs),
    FIELD(152, PingIntervalUp),
    FIELD(153, PingIntervalDown),
    FIELD(154, PingFailThreshold),
    FIELD(155, PingOkThreshold),
    FIELD(156, MenuOption156),
    FIELD(158, MenuOption158),
    FIELD(159, Ibm5250FieldOption159),
    FIELD(161, SerialPrinterTimeoutSeconds),
    FIELD(162, HoldInputWhileInhibited),
    FIELD(163, Ibm5250KeyOption163),
    FIELD(164, ScannerParameter43),
    FIELD(165, MainOption165),
    FIELD(167, DisconnectMemoryExitPercent),
    FIELD(168, InactivityMemoryLoadPercent),
    FIELD(169, ReformatterActionDelayMs),
    FIELD(170, TerminalOption9_170),
    FIELD(171, ScannerParameter44),
    FIELD(172, ScannerParameter45),
    FIELD(173, ScannerParameter46),
    FIELD(175, KeyboardRowHeightUnits),
    FIELD(176, TerminalOption176),
    FIELD(177, Ibm5250OrderOption177),
};
// g9f: 8 entries
const FieldEntry g9f_fields[] = {
    FIELD(3, Code100StripStart),
    FIELD(4, Code100StripEnd),
    FIELD(7, MouseKeyMask),
    FIELD(8, FitRowsToWindow),
    FIELD(9, FitColumnsToWindow),
    FIELD(60, MouseKeyAction),
    FIELD(174, ProfileSelectionOption),
};

#undef FIELD

// Same shape as FIELD, but the offset counts from the start of ComCaptureSettingsRecord. Nothing
// in the finished entry tells the two bases apart, so whoever uses the offset must choose the base
// by group, as ConfigCommandDefaultValue does for group 5.
#define COM_FIELD(id, field) \
    FieldEntry { id, offsetof(ComCaptureSettingsRecord, field), sizeof(ComCaptureSettingsRecord::field), #field }

// Entries need not be in id order, because FindField scans the whole table and the catalog sorts
// its own copy. Ids 3 and 22 both set ComBaudIndex; they are separate commands and both appear in
// the catalog. Id 14 has no entry, in line with the catalog's list of group 5 specials.
const FieldEntry g5_fields[] = {
    COM_FIELD(1, ComMode),        COM_FIELD(2, ComPort),         COM_FIELD(3, ComBaudIndex),
    COM_FIELD(22, ComBaudIndex),  COM_FIELD(4, ComParityIndex),  COM_FIELD(5, ComDataBits),
    COM_FIELD(6, ComStopBits),    COM_FIELD(7, ComMask),     COM_FIELD(8, ComFraming),
    COM_FIELD(9, ComStartChar),    COM_FIELD(10, ComEndChar),   COM_FIELD(11, ComCharTimeout),
    COM_FIELD(12, ComDeliveryType),  COM_FIELD(13, ComHexFlag),   COM_FIELD(20, ComDiscardNul),
    COM_FIELD(15, ComTriggerRow),  COM_FIELD(16, ComTriggerColumn),   COM_FIELD(19, ComFlowControl),
    COM_FIELD(17, ComTimeoutFlag),  COM_FIELD(18, ComKeyCode),   COM_FIELD(21, ComDsrFlag),
};

#undef COM_FIELD

// The count is derived from the array, so adding an entry needs no other edit. It works only where
// the array itself is visible; given a pointer, the division would yield a meaningless count.
#define TABLE(name) FieldTable { name, sizeof(name) / sizeof(name[0]) }
// These objects are const at namespace scope and get external linkage only through the extern
// declarations in the included header. Their initialisers are constant expressions, so the tables
// are ready before any dynamic initialisation runs and can be used from other static initialisers.
const FieldTable GROUP0_TABLE = TABLE(g0_fields);
// Meant for ids that the main group 0 table does not hold. The catalog takes entries from here
// only for ids 31-233, so an id outside that range would never be listed.
const FieldTable GROUP0_FALLBACK_TABLE = TABLE(g0f_fields);
const FieldTable GROUP4_TABLE = TABLE(g4_fields);
// The one table whose offsets point into the COM settings and not into the record's image.
const FieldTable GROUP5_TABLE = TABLE(g5_fields);
const FieldTable GROUP6_TABLE = TABLE(g6_fields);
const FieldTable GROUP7_TABLE = TABLE(g7_fields);
const FieldTable GROUP8_TABLE = TABLE(g8_fields);
// Its ids run from 11 to 177, inside the 10-177 window that the catalog accepts for this table.
const FieldTable GROUP9_TABLE = TABLE(g9_fields);
// Holds ids below 10 and also 60 and 174, which lie inside the main table's range but are missing
// from it. Giving either of those an entry in the main table would hide the one here.
const FieldTable GROUP9_FALLBACK_TABLE = TABLE(g9f_fields);
#undef TABLE

// Scans from the front and returns the first entry with the id, so a repeated id would make the
// later entry unreachable. The result points into a constant table, so it stays valid for the
// whole run and needs no freeing.
const FieldEntry* FindField(const FieldTable& table, std::uint8_t id) {
    for (std::size_t i = 0; i < table.count; ++i) {
        if (table.entries[i].id == id) return &table.entries[i];
    }
    // Null means only that this one table lacks the id. The catalog relies on that to decide
    // whether a fallback table gets its turn.
    return nullptr;
}

// Symbology index by group 3 id (prefix, suffix) and by strip-count id; -1
// where no index has the id.
namespace {
// Ids that address one symbology. Affix ids and strip-count ids are looked up separately and
// overlap: 49 is the strip start of index 0 and also the suffix of index 22. A number therefore
// means nothing until it is known which of the two lookups it belongs to.
struct SymbologyCommands {
    int prefix, suffix, strip_start, strip_end;
};
// The row's position is the symbology index, so rows must not be reordered or removed; an index
// without commands keeps a row of -1, as 26, 27 and 31 do. If SYMBOLOGY_INDEX_COUNT grew without
// new rows, the added ones would be filled with 0, not -1, and would answer to strip-count id 0.
constexpr SymbologyCommands symbology_commands[SYMBOLOGY_INDEX_COUNT] = {
    {4, 5, 49, 50},     {24, 25, 51, 52},   {2, 3, 53, 54},     {22, 23, 55, 56},   {8, 9, 57, 58},
    {6, 7, 59, 60},     {14, 15, 73, 74},   {0, 1, 61, 62},     {10, 11, 63, 64},   {12, 13, 65, 66},
    {20, 21, 67, 68},   {18, 19, 69, 70},   {16, 17, 71, 72},   {28, 29, 150, 151}, {104, 105, 226, 227},
    {26, 27, 75, 76},   {32, 33, 154, 155}, {36, 37, 158, 159}, {38, 39, 160, 161}, {40, 41, 162, 163},
    {44, 45, 166, 167}, {46, 47, 168, 169}, {48, 49, 170, 171}, {54, 55, 176, 177}, {72, 73, 194, 195},
    {30, 31, 152, 153}, {-1, -1, -1, -1},   {-1, -1, -1, -1},   {102, 103, 224, 225}, {34, 35, 156, 157},
    {42, 43, 164, 165}, {-1, -1, -1, -1},   {50, 51, 172, 173}, {52, 53, 174, 175}, {56, 57, 178, 179},
    {58, 59, 180, 181}, {60, 61, 182, 183}, {62, 63, 184, 185}, {64, 65, 186, 187}, {66, 67, 188, 189},
    {68, 69, 190, 191}, {70, 71, 192, 193}, {74, 75, 196, 197}, {76, 77, 198, 199}, {78, 79, 200, 201},
    {80, 81, 202, 203}, {82, 83, 204, 205}, {84, 85, 206, 207}, {86, 87, 208, 209}, {88, 89, 210, 211},
    {90, 91, 212, 213}, {92, 93, 214, 215}, {94, 95, 216, 217}, {96, 97, 218, 219}, {98, 99, 220, 221},
    {100, 101, 222, 223}, {106, 107, 228, 229}, {108, 109, -1, -1}, {110, 111, -1, -1},
};
}  // namespace

// Searches the affix columns row by row and reports through the flag which of the two matched. Id
// 24 gives index 1 with the flag false, and 25 gives index 1 with it true. The id must not be
// negative, because -1 is the filler of unused rows and would match one of them.
int SymbologyIndexForAffix(int id, bool* suffix) {
    for (int i = 0; i < SYMBOLOGY_INDEX_COUNT; ++i) {
        if (symbology_commands[i].prefix == id) {
            *suffix = false;
            return i;
        }
        if (symbology_commands[i].suffix == id) {
            *suffix = true;
            return i;
        }
    }
    // The flag has not been written at this point, so callers must test the result before reading
    // it.
    return -1;
}

// Finds which symbologies a strip-count id applies to. The caller supplies room for two indexes
// and uses only as many as the return value says. Id 52 gives one index, 1, with the end flag
// true; id 226 gives index 14 with it false; id 63 gives indexes 8 and 14 with it false.
int StripCountTargets(int id, int* indexes, bool* end) {
    int found = 0;
    // Index 14 answers to 226 and 227 and also shares 63 and 64 with index 8.
    if (id == 63 || id == 64) {
        // This pair has to be handled before the loop. The table lists 63 and 64 only in row 8,
        // and the loop stops at its first match, so index 14 would otherwise be left out.
        indexes[0] = 8;
        indexes[1] = 14;
        *end = id == 64;
        // Both slots are filled, and the one end flag holds for both indexes.
        return 2;
    }
    // The remaining strip-count ids each occur in a single row, so the first match is the whole
    // answer. An id given to a second row would need its own case above, as 63 and 64 have. Rows
    // 57 and 58 have affixes but -1 as strip ids, so no command byte reaches them here.
    for (int i = 0; i < SYMBOLOGY_INDEX_COUNT; ++i) {
        if (symbology_commands[i].strip_start == id || symbology_commands[i].strip_end == id) {
            *end = symbology_commands[i].strip_end == id;
            indexes[0] = i;
            return 1;
        }
    }
    // Still 0 here: no row has the id, and neither the indexes nor the flag have been written.
    return found;
}

}  // namespace config_command_internal
