#pragma once
// The wrapper of the RFID reader module: binding and configuring, opening
// and closing the device, reading (at once, or while a trigger is held),
// the tag table, turning a tag into text for scan dispatch (symbology code
// 246), the idle routine with its availability poll and deadlines, the
// configured keys, and the VT host's ESC $ commands with their answers.
//
// User-interface thread only; the module reaches the program only by
// posting its two messages. A posted tag record is the program's
// (rfid_module.h): the table keeps a copy of each, so nothing the module
// frees (RFID_ClearAllEntries, RFID_CloseDevice, RFID_Shutdown) is ever
// read, and each record is freed once, by its handler.

#include "devices/rfid_module.h"
#include "foundation/extension_interface.h"

#include <cstdint>
#include <string>
#include <vector>

// The symbology code of tag data.
constexpr int RFID_SCAN_SYMBOLOGY = 246;
// The identifier the RFID rule list is applied with.
constexpr int RFID_SCAN_IDENTIFIER = 101;
// The table's capacity before the configuration asks for more.
constexpr std::uint32_t RFID_TABLE_CAPACITY = 200;

class CRfidExtensionInterface : public CTelnetExtensionInterface {
public:
    // Factory of extension type 6.
    static CTelnetExtensionInterface* Create();
    // Shuts the module down when it was initialised.
    ~CRfidExtensionInterface() override;

    bool Initialize(HMODULE module, bool owns) override;
    bool Load(const char16_t* path) override;

    // The configure block handed to the module again: its answer.
    bool Configure();
    // The device is open and the key is in the module's trigger key list.
    bool IsTriggerKey(std::uint32_t key) const;
    void SetTriggerState(bool pressed);
    // A checked copy of a posted tag, appended to the table.
    void AddTagData(std::vector<std::uint8_t> record);

    bool OpenDevice();
    bool BeginReading();
    void EndReading();
    void CloseDevice();
    void ClearTable();

    bool IsDeviceOpen() const { return m_bDeviceOpen; }
    bool IsScanning() const { return m_bScanning; }
    std::size_t Pending() const { return m_Tags.size() - m_nReadIndex; }
    const RfidFilterMask& Mask() const { return m_Mask; }
    // A new mask; while reading, reading ends and begins again with it.
    void SetMask(const RfidFilterMask& mask);

private:
    friend int RfidDoWork(int field_length);
    friend bool RfidStart();
    friend bool RfidStop();
    bool bind_rfid();
    RfidConfigureBlock configure_block() const;

    bool m_bInitialized = false;
    bool m_bDeviceOpen = false;
    bool m_bScanning = false;
    const std::uint32_t* m_pTriggerKeys = nullptr;
    bool m_bTriggerHeld = false;
    bool m_bScannerTurnedOff = false;
    DWORD m_dwScanTimeout = 0;    // tick counts, 0: not armed
    DWORD m_dwReadInterval = 0;
    DWORD m_dwScannerHoldOff = 0;
    RfidFilterMask m_Mask{};
    std::uint32_t m_nCapacity = RFID_TABLE_CAPACITY;
    std::size_t m_nReadIndex = 0;
    std::vector<std::vector<std::uint8_t>> m_Tags;
    bool m_bAnnounce = false;

    RfidInitializeFn m_pfnInitialize = nullptr;
    RfidVoidFn m_pfnShutdown = nullptr;
    RfidConfigureFn m_pfnConfigure = nullptr;
    RfidBoolFn m_pfnIsDeviceAvailable = nullptr;
    RfidBoolFn m_pfnIsDeviceRemoveable = nullptr;
    RfidBoolFn m_pfnOpenDevice = nullptr;
    RfidVoidFn m_pfnCloseDevice = nullptr;
    RfidBoolFn m_pfnBeginScanning = nullptr;
    RfidBeginWithMaskFn m_pfnBeginScanningWithMask = nullptr;
    RfidVoidFn m_pfnEndScanning = nullptr;
    RfidVoidFn m_pfnClearAllEntries = nullptr;
    RfidBoolFn m_pfnIsTriggerActive = nullptr;
    RfidGetTriggerKeyListFn m_pfnGetTriggerKeyList = nullptr;
    RfidUnusedFn m_pfnGetLastError = nullptr;
    RfidUnusedFn m_pfnGetErrorMessage = nullptr;
    RfidVoidFn m_pfnDoWork = nullptr;
};

// The loaded reader, null while none is.
extern CRfidExtensionInterface* g_pRfidExtensionInterface;

// The idle routine (0 on every idle pass) and the field-entry hook; 1 when
// a tag was delivered.
int RfidDoWork(int field_length);
// The cursor was placed in an input field (length 0: none).
void RfidOnCursorField(int length, int column, int row);
// The start/stop and clear keys with their modifier codes.
bool RfidHandleHotKey(UINT key, int modifier);
bool RfidStart();
bool RfidStop();
bool RfidClearTags();
// The terminal window's trigger handling.
bool Rfid_is_trigger_key(std::uint32_t key);
void RfidSetTriggerState(bool pressed);
// WM_KELVARACE_RFID_TAG: checks the posted record, hands a copy to the
// reader and frees the record (always, also without a reader).
void Rfid_handle_tag_message(std::intptr_t record);
// WM_KELVARACE_RFID_STATUS.
void RfidHandleStatus(std::uintptr_t code, std::intptr_t count);
// A VT host's ESC $ command: the bytes between "$" and the final letter.
void RfidHostCommand(int session, const BYTE* parameters, int length, BYTE final);
// ApplyRfidConfig: the loaded reader configured again.
void Apply_rfid_config();
// The text a tag record becomes (the configuration's format, join, rules,
// strip counts and affixes).
std::string Rfid_tag_text(const std::vector<std::uint8_t>& record);

// Tests: the availability poll and the field-entry memory forgotten.
void Reset_rfid_extension();
