// The REFORMAT.BIN reader and writer: top-level tags, the name block and the
// dispatch of each block to the list or screen modifications that reads it.
#include "reformatter/reformat_file.h"

#include "foundation/code_page_utf8.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "reformatter/reformatter_runtime.h"
#include "session/device_port.h"
#include "session/session_state.h"

#include <cerrno>
#include <string>

namespace {

// Converts between the bytes of REFORMAT.BIN and the screen groups in memory. LoadReformatterFile
// reads the file and passes its bytes to Read_reformatter_definitions, which walks 16-bit tags and
// lets read_block hand each payload to the object that loads it. Blocks belong to the group
// started last or, after the global marker, to the global group. A block carries no overall length
// here: its end tag, the start tag plus one, is what shows that the payload was read to its exact
// end. Saving writes the same tags, so each Load and Save pair must agree byte for byte.
constexpr DWORD REFORMAT_LOG_MASK = 0x100800;
constexpr int GROUP_NAME_CHARACTERS = 299;
constexpr int GROUP_COMMENT_CHARACTERS = 999;
// The name block's strings are at most a few thousand bytes; this bound only
// keeps a damaged length from reading far ahead.
constexpr std::size_t GROUP_TEXT_BOUND = 0x10000;

std::u16string wide_text(ReformatByteReader& in, int max_characters) {
    // A failed read yields an empty string and is still converted; the caller checks the reader
    // once, after both texts.
    const std::string bytes = in.text(GROUP_TEXT_BOUND);
    // One unit more than the limit is set aside for the conversion, and the count it returns then
    // sets the real length.
    std::u16string out(static_cast<std::size_t>(max_characters) + 1, u'\0');
    out.resize(static_cast<std::size_t>(
        Utf8ToWide(out.data(), static_cast<int>(out.size()), bytes.c_str(), static_cast<int>(bytes.size()))));
    return out;
}

void write_wide(ReformatByteWriter& out, const std::u16string& text) {
    // A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair needs four for two units),
    // so the buffer cannot be too small: 299 characters get 898 bytes.
    std::string bytes(text.size() * 3 + 1, '\0');
    bytes.resize(static_cast<std::size_t>(
        WideToUtf8(bytes.data(), static_cast<int>(bytes.size()), text.c_str(), static_cast<int>(text.size()))));
    out.text(bytes);
}

// Reads one block's payload into the group; false on damage (the reader
// holds the reason), after which the caller drops the group.
bool read_block(std::uint16_t tag, CScreenGroup& group, ReformatByteReader& in) {
    // Each object is made only when the group lacks it, so a repeated tag loads into the object
    // already there. The kind given to a list here is what Save_reformatter_definitions later uses
    // to choose its tag.
    switch (tag) {
    case RF_TAG_TESTS:
        if (!group.tests) group.tests = std::make_unique<CVerifyScreenTestList>();
        return group.tests->Load(in);
    case RF_TAG_MODIFICATIONS:
        if (!group.modifications) group.modifications = std::make_unique<CScreenModifications>(0, 0, 0);
        return group.modifications->Load(in);
    case RF_TAG_SUPPORTING:
        if (!group.supporting) group.supporting = std::make_unique<CReformatItemList>(ReformatListKind::supporting);
        return group.supporting->Load(in);
    case RF_TAG_CLOSING:
        if (!group.closing) group.closing = std::make_unique<CReformatItemList>(ReformatListKind::closing);
        return group.closing->Load(in);
    case RF_TAG_RESULTS:
        if (!group.results) group.results = std::make_unique<CReformatItemList>(ReformatListKind::results);
        return group.results->Load(in);
    default:
        return false;
    }
}

// Must name the same tags as the switch in read_block. It is asked before a group is chosen, so an
// unknown tag ends the read without dropping the last group, whereas a failure in read_block drops
// it.
bool is_block_tag(std::uint16_t tag) {
    return tag == RF_TAG_TESTS || tag == RF_TAG_MODIFICATIONS || tag == RF_TAG_SUPPORTING || tag == RF_TAG_CLOSING ||
           tag == RF_TAG_RESULTS;
}

}  // namespace

CScreenGroup::~CScreenGroup() = default;

bool Check_reformat_version(ReformatByteReader& in, unsigned version, unsigned low, unsigned high,
                            const char* sentence) {
    // After a failed read the version is meaningless, so no box is shown for it.
    if (in.failed()) return false;
    if (version >= low && version <= high) return true;
    // UTF-8 text never turns into more UTF-16 units than it has bytes, so the byte count plus one
    // is enough room.
    std::u16string text(std::string_view(sentence).size() + 1, u'\0');
    text.resize(static_cast<std::size_t>(Utf8ToWide(text.data(), static_cast<int>(text.size()), sentence, -1)));
    ShowPlatformMessageBox(text + u"\nYou need an updated version of this application.", u"File Error",
                           MB_OK | MB_ICONWARNING);
    // Failing the reader carries the refusal up to Read_reformatter_definitions, which then
    // reports this reason and drops the group being read.
    in.Fail("a block or item has a newer version");
    return false;
}

ReformatReadResult Read_reformatter_definitions(std::string_view bytes, ReformatDefinitions* into) {
    ReformatReadResult result;
    ReformatByteReader in(bytes);
    bool global_mode = false;
    // Once the reader has failed, its own offset and reason win over the ones passed in, since
    // they point closer to the damage; the tag is the caller's in both cases.
    const auto fail = [&](std::uint16_t tag, std::size_t at, const char* why) {
        result.failure_tag = tag;
        result.failure_offset = in.failed() ? in.failure_offset() : at;
        result.reason = in.failed() ? in.reason() : why;
    };
    for (;;) {
        const std::size_t at = in.offset();
        // Tested before the tag is read, so a file that merely stops is reported with tag 0 and
        // this reason, and the groups read so far stay.
        if (in.remaining() < 2) {
            fail(0, at, "the file ends without its end tag");
            break;
        }
        const std::uint16_t tag = in.u16le();
        if (tag == RF_TAG_END_OF_DATA) {
            result.complete = true;
            break;
        }
        // These tags have no payload: the next word is read as a tag again.
        if (tag == RF_TAG_IGNORED_1 || tag == RF_TAG_IGNORED_2) continue;
        if (tag == RF_TAG_NEW_GROUP) {
            into->groups.push_back(std::make_unique<CScreenGroup>());
            continue;
        }
        if (tag == RF_TAG_GLOBAL) {
            // Stays set for the rest of the read, so later blocks go to the global group. That
            // group is made only when a block arrives, so a marker alone leaves it null.
            global_mode = true;
            continue;
        }
        if (tag == RF_TAG_NAME) {
            // Nothing is dropped here, because the tag is refused before any of its content has
            // touched a group.
            if (global_mode || into->groups.empty()) {
                fail(tag, at, global_mode ? "a name block after the global marker" : "a name block before any group");
                break;
            }
            CScreenGroup& group = *into->groups.back();
            in.u16le();  // a word the editor writes and nobody reads
            std::u16string name = wide_text(in, GROUP_NAME_CHARACTERS);
            std::u16string comment = wide_text(in, GROUP_COMMENT_CHARACTERS);
            const std::size_t end_at = in.offset();
            const std::uint16_t end = in.u16le();
            // One test covers the skipped word, both texts and the end tag. The texts wait in
            // locals until it passes; on failure the whole group goes, with any blocks it had
            // already loaded.
            if (in.failed() || end != RF_TAG_NAME + 1) {
                fail(tag, end_at, "the name block has a wrong end tag");
                into->groups.pop_back();
                break;
            }
            group.name = std::move(name);
            group.comment = std::move(comment);
            continue;
        }
        if (!is_block_tag(tag)) {
            fail(tag, at, "an unknown tag");
            break;
        }
        // Only borrowed: `into` owns the group, and the pointer is not used after the failure path
        // below removes it.
        CScreenGroup* group = nullptr;
        if (global_mode) {
            if (!into->global) into->global = std::make_unique<CScreenGroup>();
            group = into->global.get();
        } else if (!into->groups.empty()) {
            group = into->groups.back().get();
        } else {
            fail(tag, at, "a block before any group");
            break;
        }
        bool good = read_block(tag, *group, in);
        if (good) {
            const std::size_t end_at = in.offset();
            if (in.u16le() != tag + 1u) {
                // Failing the reader at end_at makes the reported offset that of the end tag
                // instead of the start of the block.
                in.Fail("a block has a wrong end tag", end_at);
                good = false;
            }
        }
        if (!good) {
            // A group with a half-read block must never become current: it
            // goes whole, the groups completed before it stay.
            fail(tag, at, "a damaged block");
            // Damage after the global marker removes the global group with its earlier blocks, but
            // leaves the ordinary groups alone.
            if (global_mode) into->global.reset();
            else into->groups.pop_back();
            break;
        }
    }
    return result;
}

void Save_screen_group(const CScreenGroup& group, ReformatByteWriter& out) {
    // A group with neither text gets no name block, and reading it back leaves both empty.
    if (!group.name.empty() || !group.comment.empty()) {
        out.u16le(RF_TAG_NAME);
        // Fills the word that the reader skips before the name; without it the name's length would
        // be taken for that word.
        out.u16le(1);
        write_wide(out, group.name);
        write_wide(out, group.comment);
        out.u16le(RF_TAG_NAME + 1u);
    }
    if (group.tests) {
        out.u16le(RF_TAG_TESTS);
        group.tests->Save(out);
        out.u16le(RF_TAG_TESTS + 1u);
    }
    if (group.modifications) {
        out.u16le(RF_TAG_MODIFICATIONS);
        group.modifications->Save(out);
        out.u16le(RF_TAG_MODIFICATIONS + 1u);
    }
    // An absent list writes nothing, while an empty one still writes its tags, so the difference
    // between null and empty survives a save and a load.
    const auto list = [&out](const std::unique_ptr<CReformatItemList>& items, std::uint16_t tag) {
        if (!items) return;
        out.u16le(tag);
        items->Save(out);
        out.u16le(tag + 1u);
    };
    list(group.supporting, RF_TAG_SUPPORTING);
    list(group.closing, RF_TAG_CLOSING);
    list(group.results, RF_TAG_RESULTS);
}

std::string Save_reformatter_definitions(const ReformatDefinitions& definitions) {
    ReformatByteWriter out;
    for (const auto& group : definitions.groups) {
        // Written even for a group without content, so the number and order of groups are kept.
        out.u16le(RF_TAG_NEW_GROUP);
        Save_screen_group(*group, out);
    }
    if (definitions.global) {
        // Has to come after the ordinary groups: the reader never leaves global mode, so their
        // blocks would otherwise land in the global group.
        out.u16le(RF_TAG_GLOBAL);
        // The global group has no name block: the reader refuses one there.
        const CScreenGroup& g = *definitions.global;
        if (g.tests) {
            out.u16le(RF_TAG_TESTS);
            g.tests->Save(out);
            out.u16le(RF_TAG_TESTS + 1u);
        }
        if (g.modifications) {
            out.u16le(RF_TAG_MODIFICATIONS);
            g.modifications->Save(out);
            out.u16le(RF_TAG_MODIFICATIONS + 1u);
        }
        for (const auto* items : {g.supporting.get(), g.closing.get(), g.results.get()}) {
            if (!items) continue;
            // The tag follows the list's own kind, not the member that holds it; any kind other
            // than supporting or closing is written as results.
            const std::uint16_t tag = items->Kind() == ReformatListKind::supporting ? RF_TAG_SUPPORTING
                                      : items->Kind() == ReformatListKind::closing  ? RF_TAG_CLOSING
                                                                                    : RF_TAG_RESULTS;
            out.u16le(tag);
            items->Save(out);
            out.u16le(tag + 1u);
        }
    }
    // Without this tag the reader reports the file as incomplete, even when each group was read.
    out.u16le(RF_TAG_END_OF_DATA);
    return out.take();
}

int LoadReformatterFile(const std::string& path) {
    std::string reason;
    const std::optional<std::string> bytes = ReadRegularFile(path, REFORMAT_FILE_MAX_SIZE, &reason);
    if (!bytes) {
        // No file is no reformatting; one that is there but cannot be read
        // (a FIFO, a folder, a device, too large) is said, as a damaged one is.
        if (LastFileError() == ENOENT) return 0;
        LogLine(3, REFORMAT_LOG_MASK, "REFORMAT.BIN: %s refused: %s", path.c_str(), reason.c_str());
        ShowPlatformMessageBox(u"An error occurred while reading the file.  Some information may not have been loaded.",
                               u"Screen Reformatter Error", MB_OK | MB_ICONWARNING);
        return 0;
    }
    ReformatDefinitions& definitions = Reformatter_definitions();
    // Reads straight into the runtime's definitions, adding to what they hold, so the groups kept
    // from a damaged file are in use at once.
    const ReformatReadResult result = Read_reformatter_definitions(*bytes, &definitions);
    if (!result.complete)
        LogLine(3, REFORMAT_LOG_MASK, "REFORMAT.BIN: damaged at offset %u (tag 0x%04X): %s",
                static_cast<unsigned>(result.failure_offset), static_cast<unsigned>(result.failure_tag),
                result.reason.c_str());
    // Speech grammars load ahead so the first recognition does not wait.
    const int shown = Current_session;
    // Covers the ordinary groups only, not the global one. A supporting list mixes action types,
    // so the cast picks out the speech actions and skips the rest.
    if (Devices().SttAvailable(shown)) {
        for (const auto& group : definitions.groups) {
            if (!group->supporting) continue;
            for (const auto& item : group->supporting->Items())
                if (const auto* stt = dynamic_cast<const CSupportActionSpeechToText*>(item.get()))
                    Devices().SttPreloadGrammar(shown, stt->grammar.c_str());
        }
    }
    // The box comes last, after the log line and the grammars, and the result is still 1 because
    // the file was opened.
    if (!result.complete)
        ShowPlatformMessageBox(u"An error occurred while reading the file.  Some information may not have been loaded.",
                               u"Screen Reformatter Error", MB_OK | MB_ICONWARNING);
    return 1;
}
