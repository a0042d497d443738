/*
 * Builds the default terminal configuration and resets, copies and applies configuration records.
 * A record consists of a flat image, which is copied as raw bytes, and of linked lists and texts
 * outside it, which need their own copying and freeing. default_image is the one source of a
 * record's default values; the reset functions either take it whole or copy chosen field ranges
 * out of it. SetInstallationConfigPasswords must run before a reset that should carry those
 * passwords. Device and screen state comes from the services that GetConfigServices returns, and
 * the full resets also write to them and to the global ComCaptureSettings.
 */
#include "foundation/terminal_config.h"

// Defaults, reset and image of the terminal configuration record.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "foundation/data_edit_rules.h"
#include "foundation/utilities.h"

#ifndef KELVARA_VERSION_TEXT
#define KELVARA_VERSION_TEXT "0.0.0"
#endif

// Null until EnsureCurrentTerminalConfig creates the record and again after
// FreeCurrentTerminalConfig, so code that reads it has to test it, as ApplyTerminalConfig does.
TerminalConfig* pConfig = nullptr;
TerminalConfig HostBaseConfig;
TerminalConfig HostLocalConfig;
// One global set, not part of a record: resetting any TerminalConfig through
// SetTerminalConfigDefaults resets these settings too.
ComCaptureSettingsRecord ComCaptureSettings{};

namespace {

// Kept apart from the records so that each default image can be given them; a record filled
// earlier keeps its old passwords until it is reset.
std::string g_installation_advanced_password;
std::string g_installation_terminal_password;

// Copies a literal into a fixed text field, zero-filling the rest.
template <std::size_t N>
void CopyText(char (&field)[N], const char* text) {
    // Clearing the field and copying at most N - 1 characters keeps the last byte 0, so a text
    // that is too long is cut but still terminated.
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

void copy_password(char (&field)[16], const std::string& text) {
    std::memset(field, 0, sizeof field);
    // Copies at most 15 bytes, so byte 15 stays 0: a text of 20 characters keeps its first 15.
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

// Every constant default of the table; fields not named here default to 0.
void fill_constant_defaults(TerminalConfigImage& image) {
    // The caller must hand in a cleared image. A new field whose default is not 0 needs a line
    // here, and also an entry in vthp_fields or terminal_fields if the partial resets are to
    // restore it.
    image.ScanFullFieldBeep = 1;
    image.PrintMode = 1;
    image.ScanExtraKey3270 = 1;
    image.UnderlineInputFields = 1;
    image.TcpKeepAlive = 1;
    image.TerminalOption120 = 1;
    image.CursorRowAuto = 1;
    image.CursorColumnAuto = 1;
    image.DeviceCommandMode = 5;
    image.PanColumnMargin = 4;
    image.PanRightColumnMargin = 1;
    image.ScanCommandChar = 27;
    image.BeepFrequencyHz = 1000;
    image.BeepDurationMs = 100;
    image.MessagePauseMs = 75;
    image.MessageLines = 2;
    CopyText(image.ScanPrefix, "P");
    // The length is stored apart from the text and has to change with it; the terminating zero is
    // not counted.
    image.ScanPrefixLength = 1;
    image.ScannerParameter45 = 1;
    image.ScannerParameter46 = 1;
    image.ViewFixedRow = 1;
    image.ViewFixedColumn = 1;
    image.TerminalOption117 = 3;
    image.TerminalOption129 = 3;
    image.ScanEndKey3270 = 1;
    image.MessageStatusRow = 20;
    image.PanColumnsMode = 1;
    image.PanRowsMode = 2;
    image.BeepVolume = 1;
    image.PreferredViewRow = 1;
    image.PreferredViewColumn = 1;
    CopyText(image.VtKeyText, "\r");
    image.VtKeyTextLength = 1;
    image.VtBackspaceKey = 27;
    image.SerialPrinterBaud = 9600;
    image.SerialPrinterDataBits = 8;
    image.MessageLineRow = 26;
    image.LocalKeysEnabled = 1;
    image.HostCursorKeys = 1;
    image.PrintTriggerRow = 2;
    CopyText(image.PrintStartMarker, "PRN:");
    CopyText(image.PrintEndMarker, ":PRN");
    image.PrintDataDetect = 1;
    image.DsptOption254 = 1;
    image.ScanSound = 1;
    image.TerminalOption90 = 2;
    image.VtHpOption23 = 27;
    image.VtHpOption40 = 62;
    image.VtHpOption41 = 60;
    image.VtHpOption11 = 1;
    image.VtRows = 24;
    image.VtColumns = 80;
    image.VtHpOption72 = 1;
    image.ScreenVerticalScrollBar = 1;
    image.ScreenHorizontalScrollBar = 1;
    image.ScreenFontSize = 12;
    image.TerminalOption176 = 1;
    image.ScreenFontWeight = 400;
    image.ColumnSeparatorStyle = 1;
    image.HotSpotMenuNumbers = 1;
    image.HotSpotFunctionKeys = 1;
    image.DragPanEnabled = 1;
    image.MsrTriggerKey = 16;
    image.MsrTimeoutSeconds = 10;
    image.MsrDataOption = 1;
    image.MsrOption = 51;
    image.ScannerOption194 = 10;
    image.ScannerParameter3 = 500;
    image.ScannerParameter5 = 1;
    image.ScannerParameter9 = 1;
    image.ScannerParameter11 = 1;
    image.ScannerParameter7 = 500;
    image.ScannerParameter10 = 200;
    image.ScannerParameter18 = 6;
    image.ScannerParameter21 = 1;
    image.ScannerParameter22 = 1;
    image.ScannerParameter23 = 1;
    image.ScannerParameter27 = 300;
    image.ScannerParameter30 = 1;
    image.ScannerParameter31 = 250;
    image.ScannerParameter34 = 2;
    image.ScannerParameter36 = 1;
    image.RfidOption4 = 1;
    image.RfidConfigureValue1 = 1;
    image.RfidMaxTags = 200;
    image.RfidIntervalMs = 200;
    image.MonitorPort = 4420;
    image.NetworkCheck = 1;
    image.ScreenCommandRow = 2;
    image.SshProt = 2;
    image.RekeyTime = 60;
    CopyText(image.RekeyBytes, "1G");
    image.AuthKI = 1;
    image.IndicatorNotificationArea = 1;
    image.IndicatorCorner = 1;
    image.DeviceKeyIndicators = 1;
    image.AttributeColour1 = 2;
    image.AttributeColour2 = 1;
    image.AttributeColour3 = 6;
    image.AttributeColour4 = 15;
    image.DsptParcelOption25 = 1;
    image.WebKeyIndicator = 1;
    image.SecurePageIndicator = 1;
    image.WebEnableHttp11 = 1;
    image.WebOption5 = 1;
    image.WebOption6 = 1;
    image.WebAnchorUnderline = 1;
    image.WebConnectCheck = 1;
    image.WebOption13 = 1;
    image.nWebDefaultZoomLevel = 255;
    image.nWebDefaultZoomLevelScaling = 100;
    image.WebOption15 = 1;
    image.WebBrowserOption17 = 1;
    image.WebOption18 = 1;
    image.WebOption19 = 1;
    image.WebTimeout1Seconds = 30;
    image.WebTimeout2Seconds = 30;
    image.KeyboardRowHeightUnits = 1;
    image.NetworkLogMaxKb = 1024;
    image.SessionInitTimeout = 30;
    image.DoubleByteDisplay = 1;
    image.NetworkExtensionOn = 1;
    image.KeyNamesInBrackets = 1;
    image.PingIntervalUp = 10;
    image.PingIntervalDown = 5;
    image.PingFailThreshold = 2;
    image.PingOkThreshold = 2;
    image.TcpPrinterSendIntervalMs = 100;
    image.SerialPrinterTimeoutSeconds = 60;
    image.PrintDataEscapeChar = '\\';
    image.ShowKeyboardKeyVk = 0xFFFFFFFF;
    image.HotKey2Vk = 0xFFFFFFFF;
    // The six codes are copied as 12 bytes in the host's byte order, so their order here is their
    // order in the image.
    const std::uint16_t special_keys[6] = {0xB012, 0xB013, 27, 0xB011, 0xB014, 0xB015};
    std::memcpy(image.SpecialKeys, special_keys, sizeof special_keys);
}

// The full default image for this device and screen (computed defaults
// included, Symbologies empty).
TerminalConfigImage default_image() {
    TerminalConfigImage image;
    std::memset(&image, 0, sizeof image);
    fill_constant_defaults(image);
    const ConfigServices& services = GetConfigServices();

    // The view is placed three quarters down and 65 % across the screen known
    // now; before a screen exists the device screen of 8 x 20 characters.
    std::uint8_t rows = 0, columns = 0;
    // The first two outputs are not wanted here. Rows and columns start at 0, so a call that
    // leaves them alone leads to the fallback sizes.
    services.GetScreenView(nullptr, nullptr, &columns, &rows);
    if (rows == 0) rows = 8;
    if (columns == 0) columns = 20;
    // Multiplying before dividing matters in integer arithmetic, since 65 / 100 alone is 0. The 8
    // x 20 fallback gives 6 and 13, a screen of 24 x 80 gives 18 and 52.
    image.CursorRowOffset = static_cast<std::uint8_t>(rows * 3 / 4);
    image.CursorColumnOffset = static_cast<std::uint8_t>(columns * 65 / 100);

    const char* version = KELVARA_VERSION_TEXT;
    // No terminator is copied; the bytes after a shorter text are 0 from the clearing above. The
    // text 0.0.0 copies 5 bytes.
    std::memcpy(image.ProgramVersion, version, std::min<std::size_t>(std::strlen(version), 6));

    int bits = GetDisplayBitsPerPixel(false);
    image.MonochromeDisplay = bits <= 2 ? 1 : 0;
    std::uint32_t device_type = services.Get_device_type();
    // Only the upper 16 bits of the device type decide: 0x820001 shifted right by 16 is 0x82 and
    // gives 5000, while 0x830001 gives 0.
    image.ScannerParameter38 = (device_type >> 16) == 0x82 ? 5000 : 0;
    copy_password(image.AdvancedConfigPassword, g_installation_advanced_password);
    copy_password(image.TerminalConfigPassword, g_installation_terminal_password);
    return image;
}

// Field ranges of one group of defaults.
struct FieldRange {
    std::size_t offset;
    std::size_t size;
};
// Offset and size come from the struct itself, so moving or resizing a field needs no change in
// the tables; a renamed or removed one stops the build.
#define RANGE(field) FieldRange{offsetof(TerminalConfigImage, field), sizeof(TerminalConfigImage::field)}

// Fields of the VT/HP part of the reset: those that group 4 commands set.
const FieldRange vthp_fields[] = {
    RANGE(Foreground5250), RANGE(VtHpOption2), RANGE(VtHpOption3), RANGE(VtHpOption4), RANGE(HpMessageRow),
    RANGE(VtHpOption7), RANGE(VtHpOption8), RANGE(VtHpOption11), RANGE(VtHpOption12),
    RANGE(StripDataIdentifiers), RANGE(VtHpOption21), RANGE(VtHpOption22), RANGE(VtHpOption23),
    RANGE(VtHostCursorOption), RANGE(VtHpOption26), RANGE(VtBackspaceMode), RANGE(VtHpOption39),
    RANGE(VtHpOption40), RANGE(VtHpOption41), RANGE(VtC1AsText), RANGE(VtHpOption43), RANGE(VtForeground),
    RANGE(VtBackground), RANGE(Vt100Foreground), RANGE(Vt100Background), RANGE(Vt220Foreground),
    RANGE(Vt220Background), RANGE(XtermForeground), RANGE(XtermBackground), RANGE(HpForeground),
    RANGE(HpBackground), RANGE(IbmForeground), RANGE(IbmBackground), RANGE(Background5250),
    RANGE(StatusBoxForeground), RANGE(StatusBoxBackground), RANGE(CursorColour1), RANGE(CursorColour2),
    RANGE(VtRows), RANGE(VtColumns), RANGE(RightToLeftVt), RANGE(VtHpOption64), RANGE(AttributeColour1),
    RANGE(AttributeColour2), RANGE(AttributeColour3), RANGE(AttributeColour4), RANGE(VtColourOption69),
    RANGE(VtColourOption70), RANGE(VtHpOption72), RANGE(VtAnswerback), RANGE(VtKeyText),
    RANGE(VtKeyTextLength), RANGE(VtBackspaceKey), RANGE(DeviceReplyText), RANGE(DeviceReplyTextLength),
    RANGE(VtTerminalLevel), RANGE(VtKeyToggleOption),
};

// The terminal core's block: key codes, sounds, hot keys, MSR, scanner
// parameters, indicators, screen and web pointer options.
const FieldRange terminal_fields[] = {
    RANGE(SpecialKeys), RANGE(MonochromeDisplay), RANGE(ScreenVerticalScrollBar),
    RANGE(ScreenHorizontalScrollBar), RANGE(MainWindowOption172), RANGE(ScreenFontFace), RANGE(ScreenFontSize),
    RANGE(WebOption31), RANGE(ScreenFontWeight), RANGE(GlyphInsetLeft), RANGE(GlyphInsetTop),
    RANGE(GlyphInsetRight), RANGE(GlyphInsetBottom), RANGE(MessageBeepSound), RANGE(ErrorBeepSound),
    RANGE(SoundFolder), RANGE(DisconnectSound), RANGE(ScannerBeep), RANGE(ColumnSeparatorStyle),
    RANGE(ShowKeyboardKeyVk), RANGE(ShowKeyboardKeyModifiers), RANGE(ShowKeyboardKeyCode), RANGE(HotKey2Vk),
    RANGE(HotKey2Modifiers), RANGE(HotKey2Code), RANGE(MainWindowMode), RANGE(bDisableScanner),
    RANGE(ScannerEnableOption), RANGE(HotSpotMenuNumbers), RANGE(HotSpotFunctionKeys),
    RANGE(TerminalOption226), RANGE(DragPanEnabled), RANGE(DragPanInverted), RANGE(MsrTriggerKey),
    RANGE(MsrTimeoutSeconds), RANGE(MsrEnabled), RANGE(MsrDataOption), RANGE(MsrOption),
    RANGE(Code100StripStart), RANGE(Code100StripEnd), RANGE(Code100Prefix), RANGE(Code100PrefixLength),
    RANGE(Code100Suffix), RANGE(Code100SuffixLength), RANGE(ScannerOption194), RANGE(ScannerOption221),
    RANGE(ScannerOption222), RANGE(ScannerOption223), RANGE(ScannerSettingsLocked), RANGE(ScannerParameter0),
    RANGE(ScannerParameter2), RANGE(ScannerParameter3), RANGE(ScannerParameter24), RANGE(ScannerKeyCount),
    RANGE(ScannerKeys), RANGE(ScannerKeyModifiers), RANGE(ScannerParameter4), RANGE(ScannerParameter5),
    RANGE(ScannerParameter38), RANGE(BatteryIndicatorMode), RANGE(NetworkQuickPoll),
    RANGE(IndicatorNotificationArea), RANGE(IndicatorCorner), RANGE(KeyIndicatorMode), RANGE(SpeechIndicator),
    RANGE(DeviceKeyIndicators), RANGE(MouseKeyMask), RANGE(FitRowsToWindow), RANGE(FitColumnsToWindow),
    RANGE(MouseKeyAction), RANGE(MouseKeyCode), RANGE(ProfileSelectionOption),
};

// Works on raw bytes, so both images must have the same layout, and an array field is copied
// whole. Fields outside the ranges keep their values in the target.
void copy_ranges(TerminalConfigImage& to, const TerminalConfigImage& from, const FieldRange* ranges,
                 std::size_t count) {
    auto* dst = reinterpret_cast<std::uint8_t*>(&to);
    const auto* src = reinterpret_cast<const std::uint8_t*>(&from);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(dst + ranges[i].offset, src + ranges[i].offset, ranges[i].size);
}

void free_heap_texts(TerminalConfig* record) {
    record->NetworkOutOfRangeText.reset();
    record->WebSessionText1.reset();
    record->WebSessionText2.reset();
    record->VoiceScreenText.reset();
}

}  // namespace

// Clears only the image base; zeroing the whole object would also overwrite members beside it,
// such as the text holders. A new record therefore holds zeros, not the defaults, until a reset
// function fills it.
TerminalConfig::TerminalConfig() { std::memset(static_cast<TerminalConfigImage*>(this), 0, sizeof(TerminalConfigImage)); }

// The lists hang on plain pointers and would not be freed by themselves.
TerminalConfig::~TerminalConfig() {
    FreeKeyMacros(this);
    FreeDataEditRuleLists(this);
    FreeMonitorPeers(this);
}

TerminalConfig* EnsureCurrentTerminalConfig() {
    // Calling this again returns the same record, so pointers obtained earlier stay valid until
    // FreeCurrentTerminalConfig. A new record still has to be given its defaults.
    if (!pConfig) pConfig = new TerminalConfig();
    return pConfig;
}

void FreeCurrentTerminalConfig() {
    delete pConfig;
    pConfig = nullptr;
}

void SetComCaptureDefaults() {
    ComCaptureSettingsRecord& s = ComCaptureSettings;
    s = ComCaptureSettingsRecord{};
    s.ComMode = 0;
    s.ComPort = 0;
    s.ComBaudIndex = 7;
    s.ComParityIndex = 4;
    s.ComDataBits = 1;
    s.ComStopBits = 0;
    s.ComMask = 255;
    s.ComFraming = 0;
    s.ComStartChar = 2;
    s.ComEndChar = 3;
    s.ComCharTimeout = 50;
    s.ComDeliveryType = 0;
    s.ComHexFlag = 0;
    s.ComDiscardNul = 0;
    CopyText(s.ComName, "OUTCOM");
    s.ComTriggerRow = 2;
    s.ComTriggerColumn = 0;
    s.ComFlowControl = 0;
    s.ComTimeoutFlag = 0;
    s.ComKeyCode = 0;
    s.ComDsrFlag = 0;
}

void FreeKeyMacros(TerminalConfig* record) {
    KeyMacro* macro = record->KeyMacros;
    while (macro) {
        KeyMacro* next = macro->Next;
        delete macro;
        macro = next;
    }
    // A null head lets the destructor or a second reset call this again without freeing twice.
    record->KeyMacros = nullptr;
}

void FreeMonitorPeers(TerminalConfig* record) {
    MonitorPeer* peer = record->MonitorPeers;
    while (peer) {
        MonitorPeer* next = peer->Next;
        delete peer;
        peer = next;
    }
    record->MonitorPeers = nullptr;
}

// Walks the list from its head, so the first macro wins when two share a key code; null means that
// no macro has this code.
const KeyMacro* FindKeyMacro(const TerminalConfig& record, std::uint16_t key_code) {
    for (const KeyMacro* macro = record.KeyMacros; macro; macro = macro->Next) {
        if (macro->KeyCode == key_code) return macro;
    }
    return nullptr;
}

// Builds the complete default image but copies only the terminal_fields ranges, so the other
// settings of the record survive. Unlike SetVtHpDefaults it also resets state outside the record.
void SetTerminalDefaults(TerminalConfig* record) {
    const TerminalConfigImage defaults = default_image();
    copy_ranges(record->Image(), defaults, terminal_fields, std::size(terminal_fields));
    const ConfigServices& services = GetConfigServices();
    const std::uint32_t device_type = services.Get_device_type();
    // Two device types, compared in full, get 0: 0x3C001E gives 0 and 0x3C001F gives 1.
    services.Set_sticky_keys_setting(device_type == 0x3C001E || device_type == 0x64000A ? 0 : 1);
    services.Set_startup_keyboard(0);
    Reset_scan_dispatch_option30();
}

// Writes nothing but the vthp_fields ranges of the record; lists, texts and service settings stay
// as they are.
void SetVtHpDefaults(TerminalConfig* record) {
    const TerminalConfigImage defaults = default_image();
    copy_ranges(record->Image(), defaults, vthp_fields, std::size(vthp_fields));
}

void SetTerminalConfigDefaults(TerminalConfig* record) {
    // Everything but the scanner's own table goes back to its default; the
    // lists and texts that earlier loads built are freed, so a reload starts
    // from nothing (attribute maps and scanner keys included).
    const ConfigServices& services = GetConfigServices();
    // The assignment of the default image below overwrites the whole table and its count, so both
    // are saved here and put back together afterwards. The copy takes SYMBOLOGY_TABLE_SIZE entries
    // whatever the count says.
    SymbologyEntry symbologies[SYMBOLOGY_TABLE_SIZE];
    std::memcpy(symbologies, record->Symbologies, sizeof symbologies);
    const std::int32_t symbology_count = record->SymbologyCount;

    record->Image() = default_image();
    // The list heads are outside the image and still point to the old nodes after the assignment,
    // so they can be freed after it.
    FreeKeyMacros(record);
    FreeDataEditRuleLists(record);
    std::memcpy(record->Symbologies, symbologies, sizeof symbologies);
    record->SymbologyCount = symbology_count;
    // The new image already holds both groups of defaults. SetTerminalDefaults is still needed for
    // what it sets outside the record: sticky keys, the startup keyboard and the scan dispatch
    // option.
    SetVtHpDefaults(record);
    SetComCaptureDefaults();
    SetTerminalDefaults(record);
    FreeMonitorPeers(record);
    free_heap_texts(record);
    record->DigitHoldTimeMs = 0;
    record->SilentMode = 0;

    services.Set_session_flush_flag(1);
    services.Set_last_session_index(0);
}

void ResetTerminalConfig(TerminalConfig* record) {
    if (!record) return;
    SetTerminalConfigDefaults(record);
    const ConfigServices& services = GetConfigServices();
    // SetTerminalConfigDefaults keeps the symbology table of the record, so a complete reset needs
    // this extra call.
    services.Restore_symbology_defaults(record);
    SetVtHpDefaults(record);
    SetComCaptureDefaults();
    services.Read_terminfo_file();
}

void ApplyTerminalConfig() {
    const ConfigServices& services = GetConfigServices();
    // While a session is being stopped the devices are left alone, unless a
    // scanner reload is waiting for these settings.
    bool stopping = services.Is_session_stopping();
    bool reload_pending = services.Is_scanner_reload_pending();
    if (stopping && !reload_pending) return;
    // Only the symbology step needs a record; the MSR and RFID steps run even while pConfig is
    // null.
    if (pConfig) services.Save_symbology_info(pConfig);
    services.ApplyMsrConfig();
    services.ApplyRfidConfig();
}

void WriteTerminalConfigImage(const TerminalConfig& record, std::uint8_t* out) {
    // The caller provides TERMINAL_CONFIG_IMAGE_SIZE bytes. The slots are cleared in that output
    // alone, after the copy, so the record itself is unchanged.
    std::memcpy(out, &record.Image(), TERMINAL_CONFIG_IMAGE_SIZE);
    // The pointer slots (offsets 0-43) mean nothing to a receiver.
    for (std::size_t offset : {offsetof(TerminalConfigImage, KeyMacrosSlot),
                               offsetof(TerminalConfigImage, ScanDataRulesSlot),
                               offsetof(TerminalConfigImage, RfidDataRulesSlot),
                               offsetof(TerminalConfigImage, Code100DataRulesSlot),
                               offsetof(TerminalConfigImage, MonitorPeersSlot),
                               offsetof(TerminalConfigImage, NetworkOutOfRangeTextSlot),
                               offsetof(TerminalConfigImage, WebSessionText1Slot),
                               offsetof(TerminalConfigImage, WebSessionText2Slot),
                               offsetof(TerminalConfigImage, VoiceScreenTextSlot)}) {
        std::memset(out + offset, 0, 4);
    }
}

void CopyTerminalConfigImage(TerminalConfig* to, const TerminalConfig& from) {
    // Lists and texts are not part of the image, so the target keeps its own; CopyTerminalConfig
    // copies them as well.
    std::memcpy(&to->Image(), &from.Image(), TERMINAL_CONFIG_IMAGE_SIZE);
}

namespace {

// Duplicates a singly linked list, keeping its order; each node is copied
// whole and relinked.
template <typename Node>
Node* copy_list(const Node* from) {
    Node* head = nullptr;
    Node** tail = &head;
    // Copying a node also copies its Next, which points into the source list, so it is cleared
    // until the following copy is linked there. For nodes A and B, tail first stands at head and
    // then at the Next of the new A.
    for (const Node* node = from; node; node = node->Next) {
        *tail = new Node(*node);
        (*tail)->Next = nullptr;
        tail = &(*tail)->Next;
    }
    return head;
}

template <typename Node>
void free_list(Node* node) {
    while (node) {
        Node* next = node->Next;
        delete node;
        node = next;
    }
}

}  // namespace

void CopyTerminalConfig(TerminalConfig* to, const TerminalConfig& from) {
    if (!to || to == &from) return;
    // Build every copy before touching `to`, so running out of memory leaves
    // it as it was.
    KeyMacro* macros = nullptr;
    DataEditRule* scan_rules = nullptr;
    DataEditRule* rfid_rules = nullptr;
    DataEditRule* code100_rules = nullptr;
    MonitorPeer* peers = nullptr;
    try {
        macros = copy_list(from.KeyMacros);
        scan_rules = copy_list(from.ScanDataRules);
        rfid_rules = copy_list(from.RfidDataRules);
        code100_rules = copy_list(from.Code100DataRules);
        peers = copy_list(from.MonitorPeers);
    } catch (...) {
        // A null list is fine for free_list, so lists that were not built yet need no test.
        free_list(macros);
        free_list(scan_rules);
        free_list(rfid_rules);
        free_list(code100_rules);
        free_list(peers);
        throw;
    }
    // The new lists are complete at this point, so the old ones can go. They must be freed before
    // the new heads are stored, or their nodes would be lost.
    FreeKeyMacros(to);
    FreeDataEditRuleLists(to);
    FreeMonitorPeers(to);
    CopyTerminalConfigImage(to, from);
    to->KeyMacros = macros;
    to->ScanDataRules = scan_rules;
    to->RfidDataRules = rfid_rules;
    to->Code100DataRules = code100_rules;
    to->MonitorPeers = peers;
    to->NetworkOutOfRangeText = from.NetworkOutOfRangeText;
    to->WebSessionText1 = from.WebSessionText1;
    to->WebSessionText2 = from.WebSessionText2;
    to->VoiceScreenText = from.VoiceScreenText;
    to->DigitHoldTimeMs = from.DigitHoldTimeMs;
}

void SetInstallationConfigPasswords(const std::string& advanced, const std::string& terminal) {
    g_installation_advanced_password = advanced;
    g_installation_terminal_password = terminal;
}
