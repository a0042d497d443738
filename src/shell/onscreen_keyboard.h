#pragma once
// The on-screen keyboard's model: the keyboard file (.KBB) reader with the
// pictures stored in it, one keyboard (CKeyboard) and the keyboards of the
// loaded file (CKeyboardSet, one global set g_pKeyboardSet). The keyboard
// window (shell/app/keyboard_window.h) draws the set and turns taps into key
// codes; nothing here draws or owns a window.
//
// Keyboard files are user data: every offset, count and length read from
// one is checked against the file before it is used, and nothing is
// allocated for a size a file's word asks without a cap. A file that does
// not hold what its header promises is refused with the reader's message.
//
// User-interface thread only (the globals are the window's).

#include "platform/dib_image.h"
#include "platform/win_types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Layout of the file (all integers little-endian).
constexpr std::size_t KBB_FORMAT1_HEADER = 1;         // count, then the 16-bit offsets
constexpr std::size_t KBB_FORMAT2_HEADER = 5;         // 0, 2, two unused bytes, count, offsets
constexpr std::uint8_t KBB_FORMAT2_NUMBER = 2;        // byte 1 of a format-2 file
constexpr std::size_t KBB_NAME_SIZE = 20;             // keyboard name field
constexpr std::size_t KBB_RECORD_HEADER = 22;         // name, key count, return flag
constexpr std::size_t KBB_KEY1_SIZE = 20;             // format-1 key record
constexpr std::size_t KBB_KEY2_SIZE = 24;             // format-2 key record
constexpr std::size_t KBB_LABEL_SIZE = 12;            // key label field
constexpr std::size_t KBB_ITEM_SIZE = 5;              // optional item: tag byte and 4 bytes
constexpr std::size_t KBB_FACE_SIZE = 32;             // font-face block
constexpr std::uint8_t KBB_ITEM_PICTURE = 1;
constexpr std::uint8_t KBB_ITEM_PICTURE_SIZE = 2;
constexpr std::uint8_t KBB_ITEM_FACE = 3;
// Keyboards of a file beyond this are ignored.
constexpr int KBB_MAX_KEYBOARDS = 100;
// A picture block longer than this is not loaded: the largest picture the
// decoder takes is far smaller in any format a keyboard uses.
constexpr std::uint32_t KBB_PICTURE_MAX = 16u * 1024u * 1024u;
// Key positions and sizes, and picture sizes, are cut to this many keyboard
// units: at the default scale that is already wider than any screen, and a
// damaged field of 0x800A units made the window and its label font huge.
constexpr int KBB_UNITS_MAX = 2048;
// No scaled keyboard is made larger than this many pixels either way.
constexpr int KBB_PIXELS_MAX = 16384;
// The row-height setting (a minimum scale for large keys) never makes a
// keyboard larger than a large screen: every keyboard of a set is drawn at
// that size, and a setting of 255 asked for about 950 MB of pictures.
constexpr int KBB_MINIMUM_SCALE_WIDTH_MAX = 3840;
constexpr int KBB_MINIMUM_SCALE_HEIGHT_MAX = 2160;
// A label font taller than this is no use on any key a screen can show.
constexpr int KBB_LABEL_HEIGHT_MAX = 512;

// Key types.
constexpr BYTE KBB_KEY_CHARACTER = 0;
constexpr BYTE KBB_KEY_SWITCH = 1;
constexpr BYTE KBB_KEY_HIDE = 2;

// Scales are in tenths: 20 draws two pixels per keyboard unit.
constexpr int KBB_DEFAULT_SCALE = 20;

// The reader's messages (shown in the keyboard window).
inline constexpr const char16_t* KBB_OPEN_ERROR = u"Keyboard Open Error.";
inline constexpr const char16_t* KBB_MEMORY_ERROR = u"Memory allocation failed.";
inline constexpr const char16_t* KBB_READ_ERROR = u"Error reading the keyboard file.";

struct KeyRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct KeyboardSize {
    int cx = 0;
    int cy = 0;
    bool operator==(const KeyboardSize&) const = default;
};

// The label font chosen by CKeyboard::FitFont. A height of 0 is no font
// (a keyboard without keys has nothing to fit it to).
struct KeyboardFont {
    std::u16string face;   // empty: the variable-pitch sans-serif family
    int height = 0;        // character height in pixels
    int weight = 300;      // light
    DWORD charset = 0;     // of the display code page
};

// What FitFont measures with: the window gives text widths in pixels for a
// face and a pixel height, and its logical dots per inch.
struct KeyboardTextMeasure {
    std::function<int(const std::u16string& face, int pixel_height, const std::u16string& text)> text_width;
    int dots_per_inch = 96;
};

// One font face slot per keyboard (wide, 31 characters and a 0).
using KeyboardFaceTable = std::array<std::array<char16_t, KBB_FACE_SIZE>, KBB_MAX_KEYBOARDS>;

// The pictures of the last file read, one per keyboard (null for none).
extern std::vector<std::unique_ptr<DibImage>> g_phKeyboardPictures;
extern int g_nKeyboardPictures;
// Shown by the keyboard window when it has no keyboard to draw.
extern std::u16string g_szKeyboardMessage;
// What the model asks of the keyboard window; ResetKeyboardModel puts the
// defaults back.
struct KeyboardModelHooks {
    // The window's repaint after the message changed; none by default.
    void (*Message_changed)() = nullptr;
};
KeyboardModelHooks& Keyboard_model_hooks();

// Reads the file into `image` (owned by the caller), the font faces into
// `faces` and the pictures into g_phKeyboardPictures; `picture_size` gets the
// largest picture size in keyboard units. An empty path is "\Default.kbb";
// a path whose folder is empty or "\" names a file of the install folder
// (`install_folder`), looked up without regard to case like any file name.
// False, with g_szKeyboardMessage set, when the file cannot be read or does
// not hold what its header promises.
bool ReadKeyboardFile(const std::string& path, const std::string& install_folder, std::vector<std::uint8_t>* image,
                      KeyboardSize* picture_size, KeyboardFaceTable* faces);
// A picture block of L bytes (a whole BMP file); null when it is not a
// picture the decoder takes or is shorter than it says.
std::unique_ptr<DibImage> LoadKeyboardPicture(const std::uint8_t* block, std::size_t length);
// The path ReadKeyboardFile opens for `path` (empty when it is not found).
std::string ResolveKeyboardPath(const std::string& path, const std::string& install_folder);

// An arrow label: 24 up, 25 down, 26 right, 27 left; 0 for text.
int KeyboardArrowLabel(const char* label, std::size_t length);

class CKeyboard {
public:
    // `record` points at the keyboard record inside the set's image, which
    // the reader checked holds its name, counts and key records.
    CKeyboard(const std::uint8_t* record, const char16_t* face, int scale_x, int scale_y, int format);
    virtual ~CKeyboard() = default;

    int LayoutKeys(const std::uint8_t* record);
    // The label bytes (up to the first 0 inside the field), false outside the keys.
    bool GetKeyLabel(int i, std::string* out) const;
    bool GetKeyCode(int i, WORD* out) const;
    bool GetKeyInverted(int i, int* out) const;
    bool GetKeyType(int i, BYTE* out) const;
    bool SetKeyRect(int i, const KeyRect& rect);
    // In pixels at the keyboard's scale.
    bool GetKeyRect(int i, KeyRect* out) const;
    KeyboardSize GetScaledSize() const;
    // The label font: 9/10 of key 0's pixel height, lowered one point at a
    // time until every label fits its key. False when a smaller font cannot
    // be measured; `out` then holds the last height.
    bool FitFont(const KeyboardTextMeasure& measure, DWORD charset, KeyboardFont* out) const;

    const std::u16string& GetName() const { return m_sName; }
    DWORD GetKeyCount() const { return m_nKeys; }
    DWORD GetReturnFlag() const { return m_nReturn; }
    const char16_t* GetFontFace() const { return m_szFace; }
    int GetFormat() const { return m_nFormat; }
    int GetScaleX() const { return m_nScaleX; }
    int GetScaleY() const { return m_nScaleY; }
    void SetScale(int scale_x, int scale_y) {
        m_nScaleX = scale_x;
        m_nScaleY = scale_y;
    }
    int GetNaturalWidth() const { return m_nWidth; }
    int GetNaturalHeight() const { return m_nHeight; }
    void SetNaturalSize(int width, int height) {
        m_nWidth = width;
        m_nHeight = height;
    }

private:
    const std::uint8_t* key_record(int i) const;

    std::u16string m_sName;
    DWORD m_nKeys = 0;
    DWORD m_nReturn = 0;
    char16_t m_szFace[KBB_FACE_SIZE] = {};
    int m_nFormat = 0;
    const std::uint8_t* m_pKeys1 = nullptr;
    const std::uint8_t* m_pKeys2 = nullptr;
    std::vector<KeyRect> m_pRects;
    int m_nScaleX = KBB_DEFAULT_SCALE;
    int m_nScaleY = KBB_DEFAULT_SCALE;
    int m_nWidth = 0;
    int m_nHeight = 0;
};

class CKeyboardSet {
public:
    CKeyboardSet() = default;
    virtual ~CKeyboardSet() = default;
    CKeyboardSet(const CKeyboardSet&) = delete;
    CKeyboardSet& operator=(const CKeyboardSet&) = delete;

    void Clear();
    // The keyboard count, 0 on failure. `target` (client size) scales the
    // keyboards to it; without one they keep the scale 20.
    int Load(const std::string& path, const std::string& install_folder, const KeyboardSize* target);
    CKeyboard* GetKeyboard(int i) const;
    KeyboardSize GetScaledSize() const;
    KeyboardSize SetScale(int scale_x, int scale_y);
    KeyboardSize ScaleForSize(int width, int height);
    int FindKeyboardByName(const std::u16string& name);
    bool SetCurrent(int index);

    int GetCount() const { return m_nKeyboards; }
    int GetCurrent() const { return m_iCurrent; }
    int GetCapsState() const { return m_nCapsState; }
    int GetNaturalWidth() const { return m_nWidth; }
    int GetNaturalHeight() const { return m_nHeight; }

private:
    std::vector<std::uint8_t> m_pImage;
    int m_nKeyboards = 0;
    int m_iCurrent = -1;
    std::vector<std::unique_ptr<CKeyboard>> m_ppKeyboards;
    int m_nCapsState = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
};

// The one set while the keyboard window has one.
extern CKeyboardSet* g_pKeyboardSet;

// Tests: the pictures and the message of this module back to their start.
void ResetKeyboardModel();
