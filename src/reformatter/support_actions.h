#pragma once
// The items of the supporting-action, closing-action and speech-result lists
// of a screen group as REFORMAT.BIN holds them: what each item says and its
// file body. Running them belongs to the supporting-action runner; the
// runtime here only starts and stops the lists.
//
// Texts the file holds as UTF-8 are kept as wide text, cut to their
// character limits; byte texts stay bytes. User-interface thread only.

#include "reformatter/reformat_bytes.h"
#include "reformatter/reformat_tags.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CReformatListItem {
public:
    virtual ~CReformatListItem() = default;
    virtual std::uint16_t Tag() const = 0;
    // The body after the item tag, version first.
    virtual bool Load(ReformatByteReader& in) = 0;
    virtual void Save(ReformatByteWriter& out) const = 0;
    virtual bool IsEqual(const CReformatListItem& other) const = 0;
    virtual std::unique_ptr<CReformatListItem> Clone() const = 0;
    // What the item does, in the words of the definitions' lists.
    virtual std::u16string Describe() const = 0;
};

// The name a speech action's key context and key code give its key.
std::u16string Reformat_key_name(int key_context, int key_code);

// The copy every item class makes of itself.
template <typename T>
class CReformatListItemOf : public CReformatListItem {
public:
    std::unique_ptr<CReformatListItem> Clone() const override {
        return std::make_unique<T>(static_cast<const T&>(*this));
    }
};

// The script text of a script item: the name, then optionally a TAB and
// the arguments and a further TAB and the parameters.
struct ReformatScriptText {
    std::string name;        // at most 99 bytes
    std::string arguments;   // at most 1999 bytes
    std::string parameters;  // at most 1999 bytes
    bool operator==(const ReformatScriptText&) const = default;
    void Parse(const std::string& text);
    std::string Join() const;
};

class CSupportActionTextToSpeech_Text : public CReformatListItemOf<CSupportActionTextToSpeech_Text> {
public:
    std::uint16_t Tag() const override { return RF_TAG_SUPPORT_TTS_TEXT; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    bool IsEqual(const CReformatListItem& other) const override;
    std::u16string Describe() const override;
    std::u16string text;               // at most 1000 characters
    std::string persistent_settings;   // under 2000 bytes
    std::string temporary_settings;
};

class CSupportActionTextToSpeech_Copy : public CReformatListItemOf<CSupportActionTextToSpeech_Copy> {
public:
    std::uint16_t Tag() const override { return RF_TAG_SUPPORT_TTS_COPY; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    bool IsEqual(const CReformatListItem& other) const override;
    std::u16string Describe() const override;
    int row = 0;
    int column = 0;
    int length = 0;
    std::string persistent_settings;
    std::string temporary_settings;
};

class CSupportActionSpeechToText : public CReformatListItemOf<CSupportActionSpeechToText> {
public:
    std::uint16_t Tag() const override { return RF_TAG_SUPPORT_STT; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    bool IsEqual(const CReformatListItem& other) const override;
    std::u16string Describe() const override;
    std::string grammar;  // under 256 bytes
    int key_context = 0;
    int key_code = 0;
    int delay = 0;
    std::string speech_settings;  // at most 1999 bytes
    ReformatScriptText script;    // empty name: none
    int verify = 0;
    std::u16string question;          // under 1000 bytes of UTF-8
    std::string verification_grammar;
    std::u16string affirmative;
    std::u16string text_verified;
    std::u16string text_not_verified;
    int answer_timeout_seconds = 0;
};

class CSupportActionScript : public CReformatListItemOf<CSupportActionScript> {
public:
    std::uint16_t Tag() const override { return RF_TAG_SUPPORT_SCRIPT; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    bool IsEqual(const CReformatListItem& other) const override;
    std::u16string Describe() const override;
    ReformatScriptText script;
    int test_already_running = 0;
    int stop_on_change = 0;
    int wait_for_script = 0;
};

class CClosingActionTextToSpeech_Text : public CReformatListItemOf<CClosingActionTextToSpeech_Text> {
public:
    std::uint16_t Tag() const override { return RF_TAG_CLOSING_TTS_TEXT; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    bool IsEqual(const CReformatListItem& other) const override;
    std::u16string Describe() const override;
    std::u16string text;
    std::string persistent_settings;
    std::string temporary_settings;
};

class CClosingActionScript : public CReformatListItemOf<CClosingActionScript> {
public:
    std::uint16_t Tag() const override { return RF_TAG_CLOSING_SCRIPT; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    bool IsEqual(const CReformatListItem& other) const override;
    std::u16string Describe() const override;
    ReformatScriptText script;
    int test_already_running = 0;
    std::uint32_t wait_timeout_ms = 0;  // 0: do not wait
};

class CSpeechToTextResultToAction : public CReformatListItemOf<CSpeechToTextResultToAction> {
public:
    std::uint16_t Tag() const override { return RF_TAG_RESULT_ITEM; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    bool IsEqual(const CReformatListItem& other) const override;
    std::u16string Describe() const override;
    std::u16string result;  // at most 199 characters
    std::u16string action;  // at most 1999 characters
};

enum class ReformatListKind { supporting, closing, results };

// One of the three lists; items in file order.
class CReformatItemList {
public:
    explicit CReformatItemList(ReformatListKind kind) : kind_(kind) {}
    ReformatListKind Kind() const { return kind_; }
    const std::vector<std::unique_ptr<CReformatListItem>>& Items() const { return items_; }
    CReformatListItem* Append(std::unique_ptr<CReformatListItem> item);
    bool Empty() const { return items_.empty(); }
    // The list block's payload: version 1, count, items.
    bool Load(ReformatByteReader& in);
    void Save(ReformatByteWriter& out) const;

private:
    ReformatListKind kind_;
    std::vector<std::unique_ptr<CReformatListItem>> items_;
};
