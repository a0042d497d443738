#pragma once
// The terminal configuration record.
//
// TerminalConfigImage is the record's byte image: 9544 bytes, little-endian,
// every field at a fixed offset. Session-monitor message 50 carries it byte for
// byte, so the layout is a contract (checked in terminal_config_layout.cpp).
// The record's lists and heap texts cannot live in the image on a 64-bit
// build; TerminalConfig keeps them beside it, and their 32-bit slots in the
// image stay 0.
//
// Readers read fields directly through pConfig. Only the configuration
// loader, the reset and a few named run-time operations write it, all on the
// user-interface thread; no lock guards it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct DataEditRule;

constexpr std::size_t TERMINAL_CONFIG_IMAGE_SIZE = 9544;
constexpr int SYMBOLOGY_TABLE_SIZE = 68;      // entries of Symbologies
constexpr int SYMBOLOGY_INDEX_COUNT = 59;     // per-symbology arrays, index 0-58
constexpr int ATTRIBUTE_MAP_LIMIT = 10;
constexpr int SCANNER_KEY_LIMIT = 25;

#pragma pack(push, 1)

// One decoder of the scanner; the scanner extension fills the table and owns
// the meaning of most bytes.
struct SymbologyEntry {
    std::uint32_t Parameter1;
    std::uint32_t Parameter2;
    char Name[17];
    std::uint8_t Enabled;
    std::uint8_t Option;
    std::uint8_t reserved_27;
    std::uint8_t DecoderCode;
    std::uint8_t ScannerData[35];
};
static_assert(sizeof(SymbologyEntry) == 64);

struct TerminalConfigImage {
    std::uint32_t KeyMacrosSlot;  // pointer slot: always 0 in the image
    std::uint8_t reserved_4[4];
    std::uint32_t ScanDataRulesSlot;  // pointer slot: always 0 in the image
    std::uint32_t RfidDataRulesSlot;  // pointer slot: always 0 in the image
    std::uint32_t Code100DataRulesSlot;  // pointer slot: always 0 in the image
    std::uint32_t MonitorPeersSlot;  // pointer slot: always 0 in the image
    std::uint32_t NetworkOutOfRangeTextSlot;  // pointer slot: always 0 in the image
    std::uint32_t WebSessionText1Slot;  // pointer slot: always 0 in the image
    std::uint32_t WebSessionText2Slot;  // pointer slot: always 0 in the image
    std::uint32_t VoiceScreenTextSlot;  // pointer slot: always 0 in the image
    std::uint8_t reserved_40[4];
    std::uint8_t SwapEnterNewLine;
    std::uint8_t SwapDecimalComma;
    std::uint8_t KeyToggleOption;
    std::uint8_t BeepsOff;
    std::uint8_t SlowMessagePause;
    std::uint8_t ScanPrefixOn;
    std::uint8_t TerminalOption3;
    std::uint8_t TerminalOption4;
    std::uint8_t ScanFullFieldBeep;
    std::uint8_t FieldScanAttributes5250;
    std::uint8_t reserved_54[1];
    std::uint8_t PrintMode;
    std::uint8_t PrintDataParsingOff;
    std::uint8_t HoldScansWhileInhibited;
    std::uint8_t TerminalOption108;
    std::uint8_t NewLineIsEnter;
    std::uint8_t ScanExtraKey3270;
    std::uint8_t SysReqAsAid3270;
    std::uint8_t UnderlineInputFields;
    std::uint8_t reserved_63[1];
    std::uint8_t TerminalOption94;
    std::uint8_t TerminalOption95;
    std::uint8_t TcpKeepAlive;
    std::uint8_t AutoConnect;
    std::uint8_t ScanKeyMapping3270;
    std::uint8_t TerminalOption120;
    std::uint8_t CursorRowAuto;
    std::uint8_t CursorColumnAuto;
    std::uint8_t MessageBeepCount;
    std::uint8_t DeviceCommandMode;
    std::uint8_t PanColumnMargin;
    std::uint8_t PanRightColumnMargin;
    std::uint8_t ManualPanRowStep;
    std::uint8_t ManualPanColumnStep;
    std::uint8_t TerminalOption119;
    std::uint8_t CursorRowOffset;
    std::uint8_t CursorColumnOffset;
    char ScanCommandChar;
    std::uint8_t reserved_82[2];
    std::uint32_t BeepFrequencyHz;
    std::uint32_t BeepDurationMs;
    std::uint32_t MessagePauseMs;
    std::int32_t SymbologyCount;
    std::uint8_t ScanStripStartAll;
    std::uint8_t ScanStripEndAll;
    std::uint8_t ScanStripStart[59];
    std::uint8_t ScanStripEnd[59];
    char PrintDataEscapeChar;
    std::uint8_t reserved_221[35];
    SymbologyEntry Symbologies[68];
    std::uint8_t reserved_4608[32];
    std::int16_t ScannerOption27;
    std::uint8_t ScannerOption213;
    std::uint8_t reserved_4643[1];
    std::int16_t ScanFullFieldAction;
    std::uint8_t ScannerParameter42;
    std::uint8_t ScannerOption216;
    std::uint8_t ScannerParameter43;
    std::uint8_t reserved_4649[3];
    std::uint32_t PrinterType;
    std::int16_t MessageDisplayMode;
    std::uint8_t MessageLines;
    std::uint8_t reserved_4659[1];
    std::int16_t AutoEnterMode;
    std::int16_t AutoEnterMode3270;
    std::uint8_t reserved_4664[34];
    char ProgramVersion[6];
    char ScanPrefix[20];
    std::uint8_t ScanPrefixLength;
    std::uint8_t WedgeStartKey;
    std::uint8_t WedgeEndKey;
    std::uint8_t ScannerParameter44;
    std::uint8_t ScannerParameter45;
    std::uint8_t ScannerParameter46;
    std::uint8_t ProfileSelectionOption;
    char ScanSymbologyPrefix[59][20];
    std::uint8_t ScanSymbologyPrefixLength[59];
    char ScanSymbologySuffix[59][20];
    std::uint8_t ScanSymbologySuffixLength[59];
    std::uint8_t reserved_7209[3];
    std::uint8_t ViewFixed;
    std::uint8_t ViewFixedRow;
    std::uint8_t ViewFixedColumn;
    char ScanStripText[20];
    std::uint8_t ScanStripTextLength;
    std::uint8_t TerminalOption117;
    std::uint8_t TerminalOption129;
    std::uint8_t ScanEndKey3270;
    std::uint8_t TerminalOption159;
    std::uint8_t TerminalOption160;
    std::uint8_t TerminalOption161;
    std::uint8_t MessageStatusRow;
    std::uint8_t PrinterConnection;
    std::uint8_t VtBackspaceMode;
    std::uint8_t FocusHandlingMode;
    std::uint8_t PanColumnsMode;
    std::uint8_t PanRowsMode;
    std::uint8_t PanColumnStep;
    std::uint8_t PanRowStep;
    std::uint8_t BeepVolume;
    std::uint8_t PreferredViewOn;
    std::uint8_t PreferredViewRow;
    std::uint8_t PreferredViewColumn;
    char VtKeyText[20];
    std::uint8_t VtKeyTextLength;
    char DeviceReplyText[20];
    std::uint8_t DeviceReplyTextLength;
    std::uint8_t CursorFieldCheck5250;
    std::uint8_t reserved_7297[1];
    std::uint16_t VtBackspaceKey;
    std::uint8_t KeysAsScanInput;
    std::uint8_t MainWindowOption73;
    std::uint8_t SerialPrinterPort;
    std::uint8_t reserved_7303[1];
    std::uint32_t SerialPrinterBaud;
    std::uint8_t SerialPrinterDataBits;
    std::uint8_t SerialPrinterParity;
    std::uint8_t SerialPrinterTwoStopBits;
    std::uint8_t SerialPrinterHardwareFlow;
    std::uint8_t SerialPrinterSoftwareFlow;
    char SerialPrinterName[51];
    std::uint8_t DeviceNameSuffix;
    std::uint8_t reserved_7365[3];
    std::int32_t MessageLineRow;
    std::uint8_t LocalKeysEnabled;
    std::uint8_t HostCursorKeys;
    char AdvancedConfigPassword[16];
    char TerminalConfigPassword[16];
    std::uint16_t ProgramExitKey;
    char ExitPassword[16];
    std::uint8_t TerminalOption180;
    std::uint8_t reserved_7425[106];
    std::uint8_t BooklandToIsbn;
    std::uint8_t BooklandOption;
    std::uint8_t PrintTriggerColumn;
    std::uint8_t PrintTriggerRow;
    char PrintStartMarker[71];
    char PrintEndMarker[71];
    std::uint8_t PrintDataDetect;
    std::uint8_t DsptOption254;
    std::uint8_t ScanSound;
    std::uint8_t TerminalOption90;
    std::uint8_t AttributeMapCount;
    std::uint8_t AttributeMaps[10][4];
    std::uint8_t reserved_7722[6];
    std::uint8_t PrintDataOption106;
    std::uint8_t reserved_7729[1];
    std::uint16_t SpecialKeys[6];
    std::uint16_t VtTerminalLevel;
    std::uint8_t VtHpOption2;
    std::uint8_t VtHpOption3;
    std::uint8_t VtHpOption7;
    std::uint8_t VtC1AsText;
    char VtAnswerback[101];
    std::uint8_t VtHpOption22;
    std::uint8_t VtHpOption23;
    std::uint8_t VtHpOption39;
    std::uint8_t VtHpOption40;
    std::uint8_t VtHpOption41;
    std::uint8_t VtHpOption8;
    std::uint8_t VtKeyToggleOption;
    std::uint8_t VtHpOption11;
    std::uint8_t VtHpOption12;
    std::uint8_t VtHostCursorOption;
    std::uint8_t VtHpOption26;
    std::uint8_t VtHpOption43;
    std::uint8_t reserved_7861[1];
    std::uint8_t VtHpOption21;
    std::uint8_t StripDataIdentifiers;
    std::uint8_t VtHpOption4;
    std::uint8_t HpMessageRow;
    std::uint8_t VtRows;
    std::uint8_t VtColumns;
    std::uint8_t VtHpOption64;
    std::uint8_t VtHpOption72;
    std::uint8_t MainWindowOption172;
    std::uint8_t ScreenVerticalScrollBar;
    std::uint8_t ScreenHorizontalScrollBar;
    std::uint8_t MonochromeDisplay;
    char ScreenFontFace[50];
    std::uint8_t ScreenFontSize;
    std::uint8_t WebOption31;
    std::uint8_t TerminalOption176;
    std::uint8_t reserved_7927[1];
    std::uint32_t ScreenFontWeight;
    std::uint8_t GlyphInsetLeft;
    std::uint8_t GlyphInsetTop;
    std::uint8_t GlyphInsetRight;
    std::uint8_t GlyphInsetBottom;
    char MessageBeepSound[50];
    char ErrorBeepSound[50];
    char SoundFolder[50];
    char DisconnectSound[50];
    std::uint8_t ScannerBeep;
    std::uint8_t ColumnSeparatorStyle;
    std::uint8_t reserved_8138[2];
    std::uint32_t ShowKeyboardKeyVk;
    std::uint8_t ShowKeyboardKeyModifiers;
    std::uint8_t reserved_8145[1];
    std::uint16_t ShowKeyboardKeyCode;
    std::uint32_t HotKey2Vk;
    std::uint8_t HotKey2Modifiers;
    std::uint8_t reserved_8153[1];
    std::uint16_t HotKey2Code;
    std::uint32_t MainWindowMode;
    std::uint8_t bDisableScanner;
    std::uint8_t ScannerEnableOption;
    std::uint8_t HotSpotMenuNumbers;
    std::uint8_t HotSpotFunctionKeys;
    std::uint8_t TerminalOption226;
    std::uint8_t DragPanEnabled;
    std::uint8_t DragPanInverted;
    std::uint8_t reserved_8167[1];
    std::uint16_t MsrTriggerKey;
    std::uint16_t MsrTimeoutSeconds;
    std::uint8_t MsrEnabled;
    std::uint8_t MsrDataOption;
    std::uint8_t MsrOption;
    std::uint8_t Code100StripStart;
    std::uint8_t Code100StripEnd;
    char Code100Prefix[20];
    std::uint8_t Code100PrefixLength;
    char Code100Suffix[20];
    std::uint8_t Code100SuffixLength;
    std::uint8_t ScannerOption194;
    std::uint8_t ScannerOption221;
    std::uint8_t ScannerOption222;
    std::uint8_t ScannerOption223;
    std::uint8_t ScannerSettingsLocked;
    std::uint8_t ScannerParameter0;
    std::uint8_t ScannerParameter2;
    std::uint8_t reserved_8226[2];
    std::uint32_t ScannerParameter3;
    std::uint8_t ScannerParameter24;
    std::uint8_t reserved_8233[3];
    std::int32_t ScannerKeyCount;
    std::uint8_t ScannerKeys[25];
    std::uint8_t ScannerKeyModifiers[25];
    std::uint8_t reserved_8290[2];
    std::uint32_t ScannerParameter4;
    std::uint32_t ScannerParameter5;
    std::uint8_t ScannerParameter6;
    std::uint8_t ScannerParameter19;
    std::uint8_t ScannerParameter8;
    std::uint8_t ScannerParameter9;
    // Scanner global parameters 11 (32-bit) and 30 (16-bit) have the widths
    // the scanner module gives them; the layout keeps their room.
    std::uint32_t ScannerParameter11;
    std::uint32_t ScannerParameter7;
    std::uint32_t ScannerParameter10;
    std::uint8_t ScannerParameter12;
    std::uint8_t ScannerParameter13;
    std::uint8_t ScannerParameter14;
    std::uint8_t ScannerParameter15;
    std::uint8_t ScannerParameter16;
    std::uint8_t ScannerParameter17;
    std::uint8_t ScannerParameter18;
    std::uint8_t ScannerParameter21;
    std::uint8_t ScannerParameter22;
    std::uint8_t ScannerParameter23;
    std::uint8_t ScannerParameter25;
    std::uint8_t ScannerParameter26;
    std::uint16_t ScannerParameter27;
    std::uint8_t ScannerParameter28;
    std::uint8_t ScannerParameter29;
    std::uint16_t ScannerParameter30;
    std::uint16_t ScannerParameter31;
    std::uint16_t ScannerParameter32;
    std::uint8_t ScannerParameter33;
    std::uint8_t ScannerParameter34;
    std::uint8_t ScannerParameter35;
    std::uint8_t ScannerParameter36;
    std::uint8_t ScannerParameter37;
    std::uint8_t reserved_8343[1];
    std::uint32_t ScannerParameter38;
    std::uint32_t ScannerParameter40;
    std::uint32_t ScanIntervalMs;
    std::uint8_t RfidEnabled;
    std::uint8_t reserved_8357[3];
    std::uint32_t RfidStartStopKey;
    std::uint8_t RfidStartStopModifiers;
    std::uint8_t reserved_8365[3];
    std::uint32_t RfidClearKey;
    std::uint8_t RfidClearModifiers;
    std::uint8_t RfidOption4;
    std::uint16_t RfidOption5;
    std::uint8_t RfidConfigureValue1;
    std::uint8_t RfidTagSound;
    std::uint16_t RfidMaxTags;
    std::uint8_t RfidCursorFieldMode;
    std::uint8_t RfidOption10;
    std::uint8_t RfidOption11;
    std::uint8_t reserved_8383[1];
    std::uint16_t RfidIntervalMs;
    std::uint16_t RfidOption18;
    std::uint8_t RfidConfigureValue3;
    std::uint8_t RfidFormatOption12;
    std::uint8_t RfidFormatOption13;
    char RfidPrefix[20];
    std::uint8_t RfidPrefixLength;
    char RfidSuffix[20];
    std::uint8_t RfidSuffixLength;
    std::uint8_t RfidConfigureValue4;
    std::uint8_t RfidOption21;
    std::uint8_t RfidConfigureValue5;
    char MonitorPassword[64];
    std::uint16_t MonitorPort;
    std::uint16_t TerminalOption232;
    std::uint8_t FontQuality;
    std::uint8_t reserved_8505[1];
    std::uint16_t TerminalOption231;
    std::uint8_t NetworkCheck;
    std::uint8_t reserved_8509[1];
    std::uint16_t StatisticsInterval;
    std::uint32_t SleepTimeoutSeconds;
    std::uint32_t InactivityDisconnectSeconds;
    std::uint8_t ShutdownOnDisconnect;
    std::uint8_t NoClickToPosition;
    std::uint8_t ScreenCommandRow;
    std::uint8_t ScreenCommandColumn;
    std::uint8_t Ibm5250Option245;
    std::uint8_t SshProt;
    std::uint8_t Compression;
    std::uint8_t reserved_8527[1];
    std::uint16_t RekeyTime;
    char RekeyBytes[8];
    std::uint8_t AuthTIS;
    std::uint8_t AuthKI;
    std::uint8_t ChangeUsername;
    std::uint8_t BugIgnore1;
    std::uint8_t BugPlainPW1;
    std::uint8_t BugHMAC2;
    std::uint8_t BugDeriveKey2;
    std::uint8_t BugRSAPad2;
    std::uint8_t BugPKSessID2;
    std::uint8_t Bugrekey2;
    std::uint8_t BatteryIndicatorMode;
    std::uint8_t NetworkQuickPoll;
    std::uint8_t IndicatorNotificationArea;
    std::uint8_t IndicatorCorner;
    std::uint32_t KeyIndicatorMode;
    std::uint8_t SpeechIndicator;
    std::uint8_t DeviceKeyIndicators;
    std::uint8_t ScanFieldMode;
    std::uint8_t VtForeground;
    std::uint8_t VtBackground;
    std::uint8_t Vt100Foreground;
    std::uint8_t Vt100Background;
    std::uint8_t Vt220Foreground;
    std::uint8_t Vt220Background;
    std::uint8_t XtermForeground;
    std::uint8_t XtermBackground;
    std::uint8_t HpForeground;
    std::uint8_t HpBackground;
    std::uint8_t IbmForeground;
    std::uint8_t IbmBackground;
    std::uint8_t AttributeColour1;
    std::uint8_t AttributeColour2;
    std::uint8_t AttributeColour3;
    std::uint8_t AttributeColour4;
    std::uint8_t Foreground5250;
    std::uint8_t Background5250;
    std::uint8_t StatusBoxForeground;
    std::uint8_t StatusBoxBackground;
    std::uint8_t CursorColour1;
    std::uint8_t CursorColour2;
    std::uint8_t VtColourOption69;
    std::uint8_t VtColourOption70;
    std::uint8_t StartupProfileFlags;
    char TerminalText248[41];
    std::uint8_t TerminalOption249;
    std::uint8_t TerminalOption250;
    std::uint8_t reserved_8627[1];
    std::uint16_t AutoKeyCode;
    std::uint8_t reserved_8630[2];
    std::uint32_t AutoKeyInterval;
    std::uint8_t DsptParcelOption25;
    std::uint8_t reserved_8637[3];
    std::uint32_t NoConnectionShutdownSeconds;
    std::uint32_t InactivityShutdownSeconds;
    std::uint8_t ExtraRow5250;
    std::uint8_t NetworkCheckOption;
    std::uint8_t WebKeyIndicator;
    std::uint8_t SecurePageIndicator;
    std::uint8_t WebEnableHttp11;
    std::uint8_t WebProxyHttp11;
    std::uint8_t WebOption5;
    std::uint8_t WebOption6;
    std::uint8_t WebAnchorUnderline;
    std::uint8_t WebConnectCheck;
    std::uint8_t WebOption10;
    std::uint8_t WebScanOption;
    std::uint8_t WebOption11;
    char WebStartText[201];
    std::uint8_t WebOption13;
    std::uint8_t nWebDefaultZoomLevel;
    std::uint16_t nWebDefaultZoomLevelScaling;
    std::uint8_t WebOption15;
    std::uint8_t WebOption16;
    std::uint8_t WebBrowserOption17;
    std::uint8_t WebOption18;
    std::uint8_t WebOption19;
    std::uint8_t WebOption25;
    std::uint8_t WebOption20;
    std::uint8_t WebScanOption21;
    std::uint8_t WebOption23;
    std::uint8_t WebKeyOption26;
    std::uint8_t WebOption30;
    std::uint8_t WebSessionCallback1;
    std::uint8_t WebSessionCookies;
    std::uint8_t WebOption38;
    char WebText32[258];
    std::uint16_t WebTimeout1Seconds;
    std::uint16_t WebTimeout2Seconds;
    std::uint8_t reserved_9142[24];
    std::uint8_t MouseKeyMask;
    std::uint8_t FitRowsToWindow;
    std::uint8_t FitColumnsToWindow;
    std::uint8_t TerminalOption9_12;
    std::uint8_t KeyboardOption9_14;
    std::uint8_t KeyboardRowHeightUnits;
    std::uint32_t NetworkLogMaxKb;
    std::uint8_t UnderlineCursor;
    std::uint8_t TerminalOption9_31;
    std::uint16_t SessionInitTimeout;
    char ConnectPromptText[101];
    std::uint8_t DoubleByteDisplay;
    std::uint8_t NetworkExtensionOn;
    std::uint8_t KeyNamesInBrackets;
    std::uint8_t MouseKeyAction;
    std::uint8_t reserved_9285[1];
    std::uint16_t MouseKeyCode;
    std::uint8_t BatteryWarningLevel;
    std::uint8_t TerminalOption9_65;
    std::uint8_t TerminalOption9_66;
    std::uint8_t NoScreenCentring;
    std::uint8_t reserved_9292[8];
    std::uint8_t RightToLeftVt;
    std::uint8_t DeviceTonesOff;
    char PingHost[51];
    std::uint8_t reserved_9353[1];
    std::uint16_t PingIntervalUp;
    std::uint16_t PingIntervalDown;
    std::uint8_t PingFailThreshold;
    std::uint8_t PingOkThreshold;
    std::uint8_t MenuOption156;
    std::uint8_t MenuOption158;
    char CurrentConfigPassword[16];
    std::uint8_t Ibm5250FieldOption159;
    std::uint8_t PrintJobEndTextLength;
    char PrintJobEndText[20];
    std::uint8_t ReloadScannerOnForeground;
    std::uint8_t WirelessCheck;
    std::uint8_t reserved_9402[2];
    std::uint32_t TcpPrinterSendIntervalMs;
    std::uint32_t SerialPrinterTimeoutSeconds;
    std::uint8_t HoldInputWhileInhibited;
    std::uint8_t Ibm5250KeyOption163;
    std::uint8_t Ibm5250OrderOption177;
    std::uint8_t reserved_9415[1];
    std::uint32_t MainOption165;
    std::uint16_t LocalKey166;
    std::uint8_t DisconnectMemoryExitPercent;
    std::uint8_t InactivityMemoryLoadPercent;
    std::uint16_t ReformatterActionDelayMs;
    std::uint8_t TerminalOption9_170;
    std::uint8_t reserved_9427[117];
};

#pragma pack(pop)

static_assert(sizeof(TerminalConfigImage) == TERMINAL_CONFIG_IMAGE_SIZE);

// A key macro (group 0 command 124): the bytes sent for one key code.
struct KeyMacro {
    std::uint16_t KeyCode = 0;
    std::uint8_t Length = 0;
    std::string Bytes;  // Length bytes
    KeyMacro* Next = nullptr;
};

// A session-monitor peer (group 0 command 228): up to 15 bytes of text.
struct MonitorPeer {
    char Text[16] = {};
    MonitorPeer* Next = nullptr;
};

// The record: the image plus what it owns. Not copyable: the lists belong to
// one record. Use CopyTerminalConfigImage to copy settings between records.
struct TerminalConfig : TerminalConfigImage {
    KeyMacro* KeyMacros = nullptr;              // newest first
    DataEditRule* ScanDataRules = nullptr;      // 0/128
    DataEditRule* RfidDataRules = nullptr;      // 6/16
    DataEditRule* Code100DataRules = nullptr;   // 9/2
    MonitorPeer* MonitorPeers = nullptr;        // newest first; the monitor server takes it over
    std::optional<std::string> NetworkOutOfRangeText;  // 8/12
    std::optional<std::string> WebSessionText1;        // 8/22
    std::optional<std::string> WebSessionText2;        // 8/24
    std::optional<std::string> VoiceScreenText;        // 9/70
    // How long a digit key is held before it becomes its function key, in
    // ms (9/178; 0 = off). Kept beside the image, whose byte layout the
    // session-monitor consoles read.
    std::uint32_t DigitHoldTimeMs = 0;
    // Set and cleared by the voice engine (its silent-mode codes).
    std::uint8_t SilentMode = 0;

    // Zero-filled image, no lists: the state before the first reset.
    TerminalConfig();
    ~TerminalConfig();
    TerminalConfig(const TerminalConfig&) = delete;
    TerminalConfig& operator=(const TerminalConfig&) = delete;

    TerminalConfigImage& Image() { return *this; }
    const TerminalConfigImage& Image() const { return *this; }
};

// COM data-capture port settings (group 5), read by the COM-capture layer.
struct ComCaptureSettingsRecord {
    std::uint32_t ComMode;         // 1, 2: the port is opened at start
    std::uint8_t ComPort;          // '1' (49) and above: port value - 49
    std::uint32_t ComBaudIndex;    // index into 150 ... 115200
    std::uint32_t ComParityIndex;  // index into EVEN, ODD, MARK, SPACE, NONE
    std::uint32_t ComDataBits;     // data bits = value + 7
    std::uint32_t ComStopBits;     // non-zero: two stop bits
    std::uint8_t ComMask;          // ANDed into every received byte; 0xFF keeps them
    std::uint8_t ComFraming;       // 0 by pause, 1 start and end character, 2 end character
    std::uint8_t ComStartChar;
    std::uint8_t ComEndChar;
    std::uint16_t ComCharTimeout;  // inter-character time-out, ms
    std::uint32_t ComDeliveryType; // 0 keys, 1 scan data, 2 input field
    std::uint8_t ComHexFlag;       // bytes as two hex digits; the trigger reply read as hex pairs
    std::uint8_t ComDiscardNul;    // leading NUL bytes of received data are dropped
    char ComName[21];              // the trigger text sent-after on the host screen
    std::uint8_t ComTriggerRow;
    std::uint8_t ComTriggerColumn;
    std::uint32_t ComFlowControl;  // 1 XON/XOFF, 2 hardware
    std::uint8_t ComTimeoutFlag;   // the pause rule applies
    std::uint16_t ComKeyCode;      // key given to the session after data typed as keys (0 none)
    std::uint8_t ComDsrFlag;       // 0: opened with DSR sensitivity
};
extern ComCaptureSettingsRecord ComCaptureSettings;
void SetComCaptureDefaults();

// The current record (null until the first load allocates it) and the two
// records of the local-settings editor.
extern TerminalConfig* pConfig;
extern TerminalConfig HostBaseConfig;
extern TerminalConfig HostLocalConfig;
// Allocates the current record on first use (zero-filled) and returns it.
TerminalConfig* EnsureCurrentTerminalConfig();
// Shutdown: frees the current record and everything it owns.
void FreeCurrentTerminalConfig();

// Frees what the record owns and sets every field to its default.
void ResetTerminalConfig(TerminalConfig* record);
// The default-setting step of the reset: everything but the scanner's
// symbology defaults and TERMINFO.DAT (group 0 command 0).
void SetTerminalConfigDefaults(TerminalConfig* record);
// Defaults of the terminal core's block (key codes, sounds, hot keys, MSR,
// scanner parameters, indicators) and three program-wide values.
void SetTerminalDefaults(TerminalConfig* record);
// VT/HP defaults (also group 4 command 0).
void SetVtHpDefaults(TerminalConfig* record);
// After a load that asks for it: hands the settings to the scanner, the
// magnetic-stripe reader and the RFID extension.
void ApplyTerminalConfig();

// Frees the key macros, peers and heap texts (not the rule lists).
void FreeKeyMacros(TerminalConfig* record);
void FreeMonitorPeers(TerminalConfig* record);
// First macro for the key, or null.
const KeyMacro* FindKeyMacro(const TerminalConfig& record, std::uint16_t key_code);

// The 9544-byte image with every pointer slot 0.
void WriteTerminalConfigImage(const TerminalConfig& record, std::uint8_t* out);
// Copies the settings (the image) of `from` into `to`; lists stay with `from`.
void CopyTerminalConfigImage(TerminalConfig* to, const TerminalConfig& from);
// A whole copy: the image, and duplicates of every list and text `from` owns
// (in the same order), so each record frees only its own. What `to` owned
// before is freed first.
void CopyTerminalConfig(TerminalConfig* to, const TerminalConfig& from);

// Installation settings of the two configuration passwords, copied by every
// reset into AdvancedConfigPassword and TerminalConfigPassword (empty = no
// question). The shell sets them at start-up.
void SetInstallationConfigPasswords(const std::string& advanced, const std::string& terminal);
