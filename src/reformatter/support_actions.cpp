// File bodies of the supporting, closing and speech-result items and their
// lists. Called by the file reader and the save operations.
#include "reformatter/support_actions.h"

#include "foundation/code_page_utf8.h"

namespace {

// Bounds of the byte strings (the length must be below these).
constexpr std::size_t TTS_TEXT_BOUND = 4004;
// Counted in UTF-16 units. At no more than 3 UTF-8 bytes for a unit, 1000 units take at most 3000
// bytes, which stays below TTS_TEXT_BOUND.
constexpr int TTS_TEXT_CHARACTERS = 1000;
constexpr std::size_t SETTINGS_BOUND = 2000;
constexpr std::size_t GRAMMAR_BOUND = 256;
constexpr std::size_t SCRIPT_NAME_BOUND = 100;
// Has to exceed the longest text Join can build from parts within their limits: 99 + 1 + 1999 + 1
// + 1999 = 4099 bytes. Raise it together with the name or part limit.
constexpr std::size_t SCRIPT_TEXT_BOUND = 4102;
// An inclusive maximum, unlike the bounds: it equals the longest string below SETTINGS_BOUND, the
// bound under which the speech-to-text item reads the same script parts.
constexpr std::size_t SCRIPT_PART_MAX = 1999;
constexpr std::size_t SENTENCE_BOUND = 1000;
constexpr std::size_t RESULT_BOUND = 6000;
constexpr int RESULT_CHARACTERS = 199;
// A tight fit under RESULT_BOUND: 1999 units at 3 bytes each are 5997 bytes, so a higher limit
// needs a higher bound too.
constexpr int RESULT_ACTION_CHARACTERS = 1999;

// Two limits apply in turn: the stored string must be shorter than `bound` in UTF-8 bytes, and the
// converted text is held to `max_characters` UTF-16 units.
std::u16string wide_text(ReformatByteReader& in, std::size_t bound, int max_characters) {
    const std::string bytes = in.text(bound);
    // The buffer is one unit larger than the limit. The count Utf8ToWide returns then becomes the
    // length, which drops the unused zeros at the end.
    std::u16string out(static_cast<std::size_t>(max_characters) + 1, u'\0');
    out.resize(static_cast<std::size_t>(
        Utf8ToWide(out.data(), static_cast<int>(out.size()), bytes.c_str(), static_cast<int>(bytes.size()))));
    return out;
}

void write_wide(ReformatByteWriter& out, const std::u16string& text) {
    // Three bytes a unit is the worst case in UTF-8: a surrogate pair needs 4 bytes for its two
    // units. The extra byte keeps the buffer from being empty when the text is.
    std::string bytes(text.size() * 3 + 1, '\0');
    bytes.resize(static_cast<std::size_t>(
        WideToUtf8(bytes.data(), static_cast<int>(bytes.size()), text.c_str(), static_cast<int>(text.size()))));
    out.text(bytes);
}

// Gives null when the other item is of another class, so each IsEqual tests the pointer first and
// items of different kinds compare unequal.
template <typename T>
const T* same_kind(const CReformatListItem& other) {
    return dynamic_cast<const T*>(&other);
}

}  // namespace

// Splits at the first two TABs and cuts each part to its limit. "logon\tuser 5\tx=1" has TABs at 5
// and 12, giving name "logon", arguments "user 5" (6 bytes from 6) and parameters "x=1". A third
// TAB stays inside the parameters.
void ReformatScriptText::Parse(const std::string& text) {
    const std::size_t tab = text.find('\t');
    // Without a TAB, find returns npos, the largest value, so the minimum is 99 and substr stops
    // at the end of a shorter text.
    name = text.substr(0, std::min(tab, SCRIPT_NAME_BOUND - 1));
    // Cleared before the early return, so that a text without TABs does not keep the parts of an
    // earlier Parse.
    arguments.clear();
    parameters.clear();
    if (tab == std::string::npos) return;
    const std::size_t second = text.find('\t', tab + 1);
    arguments = text.substr(tab + 1, std::min(second == std::string::npos ? text.size() : second, text.size()) - tab - 1)
                    .substr(0, SCRIPT_PART_MAX);
    if (second != std::string::npos) parameters = text.substr(second + 1).substr(0, SCRIPT_PART_MAX);
}

// The inverse of Parse for parts within their limits, provided that the name and the arguments
// contain no TAB themselves.
std::string ReformatScriptText::Join() const {
    std::string text = name;
    // Parameters alone still need the arguments' TAB: name "logon" with parameters "x=1" gives
    // "logon\t\tx=1". With a single TAB, Parse would take the parameters for arguments.
    if (!arguments.empty() || !parameters.empty()) text += "\t" + arguments;
    if (!parameters.empty()) text += "\t" + parameters;
    return text;
}

// ---- Supporting actions

bool CSupportActionTextToSpeech_Text::Load(ReformatByteReader& in) {
    const unsigned version = in.u16le();
    if (!Check_reformat_version(in, version, 1, 3,
                                "The text-to-speech text was created with a newer version of Screen Reformatter."))
        return false;
    text = wide_text(in, TTS_TEXT_BOUND, TTS_TEXT_CHARACTERS);
    // Version 2 added the first settings string and version 3 the second. For an older body the
    // fields keep what they held, which is empty in the new item the list creates.
    if (version >= 2) persistent_settings = in.text(SETTINGS_BOUND);
    if (version >= 3) temporary_settings = in.text(SETTINGS_BOUND);
    // The reads above are not tested one by one. The reader's failure state is asked once here,
    // and on false the list's Load drops the item.
    return !in.failed();
}

void CSupportActionTextToSpeech_Text::Save(ReformatByteWriter& out) const {
    // The newest version is written whatever version was loaded, so both settings strings must
    // follow even when they are empty.
    out.u16le(3);
    write_wide(out, text);
    out.text(persistent_settings);
    out.text(temporary_settings);
}

bool CSupportActionTextToSpeech_Text::IsEqual(const CReformatListItem& other) const {
    const auto* o = same_kind<CSupportActionTextToSpeech_Text>(other);
    return o && text == o->text && persistent_settings == o->persistent_settings &&
           temporary_settings == o->temporary_settings;
}

bool CSupportActionTextToSpeech_Copy::Load(ReformatByteReader& in) {
    const unsigned version = in.u16le();
    if (!Check_reformat_version(in, version, 1, 2,
                                "The text-to-speech copy was created with a newer version of Screen Reformatter."))
        return false;
    row = in.u16le();
    column = in.u16le();
    length = in.u16le();
    // Here both settings strings came with version 2, unlike the text item, where they arrived one
    // version apart.
    if (version >= 2) {
        persistent_settings = in.text(SETTINGS_BOUND);
        temporary_settings = in.text(SETTINGS_BOUND);
    }
    return !in.failed();
}

void CSupportActionTextToSpeech_Copy::Save(ReformatByteWriter& out) const {
    out.u16le(2);
    out.u16le(static_cast<std::uint32_t>(row));
    out.u16le(static_cast<std::uint32_t>(column));
    out.u16le(static_cast<std::uint32_t>(length));
    out.text(persistent_settings);
    out.text(temporary_settings);
}

bool CSupportActionTextToSpeech_Copy::IsEqual(const CReformatListItem& other) const {
    const auto* o = same_kind<CSupportActionTextToSpeech_Copy>(other);
    return o && row == o->row && column == o->column && length == o->length &&
           persistent_settings == o->persistent_settings && temporary_settings == o->temporary_settings;
}

// The fields do not lie in the order of their versions: the settings of version 3 and the script
// of version 4 come before the verification part of version 2. Moving a read would shift
// everything after it.
bool CSupportActionSpeechToText::Load(ReformatByteReader& in) {
    const unsigned version = in.u16le();
    if (!Check_reformat_version(in, version, 1, 4,
                                "The speech-to-text was created with a newer version of Screen Reformatter."))
        return false;
    grammar = in.text(GRAMMAR_BOUND);
    key_context = in.u16le();
    key_code = in.u16le();
    delay = in.u16le();
    if (version >= 3) speech_settings = in.text(SETTINGS_BOUND);
    if (version >= 4) {
        // This item stores the script as three separate strings, not as one TAB-joined text, so
        // neither Parse nor Join is used.
        script.name = in.text(SCRIPT_NAME_BOUND);
        script.arguments = in.text(SETTINGS_BOUND);
        script.parameters = in.text(SETTINGS_BOUND);
    }
    if (version >= 2) {
        verify = in.u16le();
        // The verification texts are in the body only when the flag just read is not zero; Save
        // leaves them out under the same condition.
        if (verify) {
            question = wide_text(in, SENTENCE_BOUND, static_cast<int>(SENTENCE_BOUND));
            verification_grammar = in.text(GRAMMAR_BOUND);
            // The byte bound doubles as the character limit and does not cut anything: at most 255
            // bytes are read, and UTF-8 never yields more UTF-16 units than it has bytes.
            affirmative = wide_text(in, GRAMMAR_BOUND, static_cast<int>(GRAMMAR_BOUND));
            text_verified = wide_text(in, SENTENCE_BOUND, static_cast<int>(SENTENCE_BOUND));
            text_not_verified = wide_text(in, SENTENCE_BOUND, static_cast<int>(SENTENCE_BOUND));
            answer_timeout_seconds = in.u16le();
        }
    }
    return !in.failed();
}

void CSupportActionSpeechToText::Save(ReformatByteWriter& out) const {
    // The script's name alone decides whether a script is saved. Arguments or parameters without a
    // name are not written.
    const bool names_script = !script.name.empty();
    // Version 4 announces the three script strings, so number and strings must depend on the same
    // test. If 4 were written without them, Load would take the verify flag for the start of the
    // script name.
    out.u16le(names_script ? 4 : 3);
    out.text(grammar);
    out.u16le(static_cast<std::uint32_t>(key_context));
    out.u16le(static_cast<std::uint32_t>(key_code));
    out.u16le(static_cast<std::uint32_t>(delay));
    out.text(speech_settings);
    if (names_script) {
        out.text(script.name);
        out.text(script.arguments);
        out.text(script.parameters);
    }
    out.u16le(static_cast<std::uint32_t>(verify));
    if (verify) {
        write_wide(out, question);
        out.text(verification_grammar);
        write_wide(out, affirmative);
        write_wide(out, text_verified);
        write_wide(out, text_not_verified);
        out.u16le(static_cast<std::uint32_t>(answer_timeout_seconds));
    }
}

// Compares the verification fields even when verify is 0 on both sides, so texts left in an item
// with the flag off still count as a difference.
bool CSupportActionSpeechToText::IsEqual(const CReformatListItem& other) const {
    const auto* o = same_kind<CSupportActionSpeechToText>(other);
    return o && grammar == o->grammar && key_context == o->key_context && key_code == o->key_code &&
           delay == o->delay && speech_settings == o->speech_settings && script == o->script && verify == o->verify &&
           question == o->question && verification_grammar == o->verification_grammar &&
           affirmative == o->affirmative && text_verified == o->text_verified &&
           text_not_verified == o->text_not_verified && answer_timeout_seconds == o->answer_timeout_seconds;
}

bool CSupportActionScript::Load(ReformatByteReader& in) {
    const unsigned version = in.u16le();
    if (!Check_reformat_version(in, version, 1, 2,
                                "The script was created with a newer version of Screen Reformatter."))
        return false;
    script.Parse(in.text(SCRIPT_TEXT_BOUND));
    test_already_running = in.u16le();
    stop_on_change = in.u16le();
    // A version 1 body has no such value, and the field keeps its initial 0 in a new item.
    if (version >= 2) wait_for_script = in.u16le();
    return !in.failed();
}

void CSupportActionScript::Save(ReformatByteWriter& out) const {
    // Version 2 is written only for a nonzero wait_for_script. Version 1 can leave the value out
    // because Load then finds the default 0, so nothing is lost.
    out.u16le(wait_for_script ? 2 : 1);
    out.text(script.Join());
    out.u16le(static_cast<std::uint32_t>(test_already_running));
    out.u16le(static_cast<std::uint32_t>(stop_on_change));
    if (wait_for_script) out.u16le(static_cast<std::uint32_t>(wait_for_script));
}

bool CSupportActionScript::IsEqual(const CReformatListItem& other) const {
    const auto* o = same_kind<CSupportActionScript>(other);
    return o && script == o->script && test_already_running == o->test_already_running &&
           stop_on_change == o->stop_on_change && wait_for_script == o->wait_for_script;
}

// ---- Closing actions

bool CClosingActionTextToSpeech_Text::Load(ReformatByteReader& in) {
    // Version 1 is the only one accepted here, and it already holds both settings strings, so they
    // are read without a version test.
    if (!Check_reformat_version(
            in, in.u16le(), 1, 1,
            "The closing text-to-speech text was created with a newer version of Screen Reformatter."))
        return false;
    text = wide_text(in, TTS_TEXT_BOUND, TTS_TEXT_CHARACTERS);
    persistent_settings = in.text(SETTINGS_BOUND);
    temporary_settings = in.text(SETTINGS_BOUND);
    return !in.failed();
}

void CClosingActionTextToSpeech_Text::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    write_wide(out, text);
    out.text(persistent_settings);
    out.text(temporary_settings);
}

bool CClosingActionTextToSpeech_Text::IsEqual(const CReformatListItem& other) const {
    const auto* o = same_kind<CClosingActionTextToSpeech_Text>(other);
    return o && text == o->text && persistent_settings == o->persistent_settings &&
           temporary_settings == o->temporary_settings;
}

bool CClosingActionScript::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(in, in.u16le(), 1, 1,
                                "The closing script was created with a newer version of Screen Reformatter."))
        return false;
    script.Parse(in.text(SCRIPT_TEXT_BOUND));
    test_already_running = in.u16le();
    // Four bytes, where the neighbouring fields take two: a 16-bit count of milliseconds would end
    // at 65535, about 65 seconds.
    wait_timeout_ms = in.u32le();
    return !in.failed();
}

void CClosingActionScript::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.text(script.Join());
    out.u16le(static_cast<std::uint32_t>(test_already_running));
    out.u32le(wait_timeout_ms);
}

bool CClosingActionScript::IsEqual(const CReformatListItem& other) const {
    const auto* o = same_kind<CClosingActionScript>(other);
    return o && script == o->script && test_already_running == o->test_already_running &&
           wait_timeout_ms == o->wait_timeout_ms;
}

// ---- Result mappings

bool CSpeechToTextResultToAction::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(
            in, in.u16le(), 1, 1,
            "The speech-to-text action support was created with a newer version of Screen Reformatter."))
        return false;
    // Both texts share one byte bound but have their own character limits, 199 here and 1999 for
    // the action.
    result = wide_text(in, RESULT_BOUND, RESULT_CHARACTERS);
    action = wide_text(in, RESULT_BOUND, RESULT_ACTION_CHARACTERS);
    return !in.failed();
}

void CSpeechToTextResultToAction::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    write_wide(out, result);
    write_wide(out, action);
}

bool CSpeechToTextResultToAction::IsEqual(const CReformatListItem& other) const {
    const auto* o = same_kind<CSpeechToTextResultToAction>(other);
    return o && result == o->result && action == o->action;
}

// ---- Lists

CReformatListItem* CReformatItemList::Append(std::unique_ptr<CReformatListItem> item) {
    // The list takes ownership. The returned pointer stays valid while the list holds the item,
    // since a growing vector moves the owning pointers and not the items. Do not append null: Save
    // dereferences each entry without a test.
    items_.push_back(std::move(item));
    return items_.back().get();
}

// Adds to the items already held, as nothing is cleared first. If a later item fails, the ones
// read before it stay in the list, so a false result does not mean an empty list.
bool CReformatItemList::Load(ReformatByteReader& in) {
    const char* sentence = kind_ == ReformatListKind::supporting
                               ? "The support actions were created with a newer version of Screen Reformatter."
                           : kind_ == ReformatListKind::closing
                               ? "The closing actions were created with a newer version of Screen Reformatter."
                               : "The Speech-to-Text result actions were created with a newer version of Screen "
                                 "Reformatter.";
    if (!Check_reformat_version(in, in.u16le(), 1, 1, sentence)) return false;
    // Remembered before the read so that the failure below points at the count itself and not at
    // the bytes after it.
    const std::size_t count_at = in.offset();
    const unsigned count = in.u16le();
    // Every item takes at least its tag, version and end tag.
    if (!in.failed() && count > in.remaining() / 6) {
        // With 60 bytes left, a count of 10 can pass and 11 is refused here, before a single item
        // is created.
        in.Fail("the item count is larger than the block", count_at);
        return false;
    }
    for (unsigned i = 0; i < count && !in.failed(); ++i) {
        const std::size_t at = in.offset();
        const std::uint16_t tag = in.u16le();
        std::unique_ptr<CReformatListItem> item;
        // Each kind of list accepts only its own tags, so a closing item's tag in a supporting
        // list counts as unknown. A new item class needs a line in the branch of its list, or
        // files that hold it will not load.
        if (kind_ == ReformatListKind::supporting) {
            if (tag == RF_TAG_SUPPORT_TTS_TEXT) item = std::make_unique<CSupportActionTextToSpeech_Text>();
            else if (tag == RF_TAG_SUPPORT_TTS_COPY) item = std::make_unique<CSupportActionTextToSpeech_Copy>();
            else if (tag == RF_TAG_SUPPORT_STT) item = std::make_unique<CSupportActionSpeechToText>();
            else if (tag == RF_TAG_SUPPORT_SCRIPT) item = std::make_unique<CSupportActionScript>();
        } else if (kind_ == ReformatListKind::closing) {
            if (tag == RF_TAG_CLOSING_TTS_TEXT) item = std::make_unique<CClosingActionTextToSpeech_Text>();
            else if (tag == RF_TAG_CLOSING_SCRIPT) item = std::make_unique<CClosingActionScript>();
        } else if (tag == RF_TAG_RESULT_ITEM) {
            item = std::make_unique<CSpeechToTextResultToAction>();
        }
        // Tested before the null check, so that a tag that could not be read is not reported as an
        // unknown item.
        if (in.failed()) return false;
        if (!item) {
            in.Fail("an unknown list item", at);
            return false;
        }
        if (!item->Load(in)) return false;
        const std::size_t end_at = in.offset();
        // The end tag is the item's tag plus one. The check catches an item whose Load took too
        // few or too many bytes before the next item is read from the wrong place.
        if (in.u16le() != tag + 1) {
            in.Fail("a list item has a wrong end tag", end_at);
            return false;
        }
        // Reached only after the end tag matched, so an item with a damaged body does not enter
        // the list.
        Append(std::move(item));
    }
    return !in.failed();
}

// Must mirror Load: version, count, then tag, body and end tag for each item. The bodies carry no
// length, so each item's Save has to write exactly what its Load reads for the version it puts
// first.
void CReformatItemList::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.u16le(static_cast<std::uint32_t>(items_.size()));
    for (const auto& item : items_) {
        out.u16le(item->Tag());
        item->Save(out);
        out.u16le(item->Tag() + 1u);
    }
}
