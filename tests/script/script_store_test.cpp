// SCRIPTS.BIN and PersistentVars.bin: golden bytes written by hand, round
// trips, truncated and corrupt files, the refusal of a damaged file and the
// keeping of it, the newer-version question, and persistent values.

#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "script/script_authoring_services.h"
#include "script/script_store.h"
#include "script_builders.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace script_test;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

namespace {

// Tests saving and loading of the scripts file and the persistent values file, through images in
// memory and real files in a temporary folder. Expected bytes are spelled out with bytes(), and
// records made by the shared builders are written, read back and compared. The store and the
// message box handler are global, so the fixture resets them around each test. A load leaves an
// already loaded list alone, so tests that want a fresh load free the scripts first. The store
// remembers a refused file, and the next save must keep a copy of it before writing.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// The group section with no groups: version 8, end byte.
const std::string NO_GROUPS = bytes({0x08, 0x00});

// Gives each test a reset store whose files live in a temporary folder of its own, and turns
// message boxes into recorded entries that are answered at once with box_answer_.
class ScriptStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset_script_store();
        Set_scripts_config_folder(dir_.path());
        // The handler captures this, so TearDown has to remove it before the fixture is destroyed.
        // boxes_ then holds each box in the order shown, and its size tells how many questions or
        // errors a load raised.
        SetMessageBoxHandler([this](const PlatformMessageBox& box) {
            boxes_.push_back(box);
            return box_answer_;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
        Reset_script_store();
    }

    std::string scripts_path() const { return dir_.file("SCRIPTS.BIN"); }
    std::string persistent_path() const { return dir_.file("PersistentVars.bin"); }

    std::vector<std::string> loaded_names() const {
        std::vector<std::string> names;
        for (const ScriptRecord* s = Script_store().script_list; s; s = s->next) names.emplace_back(s->name);
        return names;
    }

    static std::string box_text(const PlatformMessageBox& box) { return Utf16ToUtf8(box.text); }

    TempDir dir_;
    std::vector<PlatformMessageBox> boxes_;
    int box_answer_ = IDOK;
};

// Reads an image held in memory and takes the resulting list apart. Each record is unlinked before
// it is handed over, so an OwnedScript owns exactly one script and not the tail behind it. With no
// vector given the records are freed here, which suits tests that look at the status alone. After
// a refusal the list is null and the loop does nothing.
ScriptsImageStatus read_image(const std::string& image, std::vector<OwnedScript>* scripts = nullptr,
                              ScriptsImageProblem* problem = nullptr) {
    ScriptRecord* list = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptReadState state;
    const ScriptsImageStatus status = Read_scripts_image(image, &list, &groups, problem, &state);
    while (list) {
        ScriptRecord* next = list->next;
        list->next = nullptr;
        if (scripts)
            scripts->emplace_back(list);
        else
            Free_script(list, 1);
        list = next;
    }
    Free_group_list(groups);
    return status;
}

// The bytes of one record alone, without the group section that has to follow before the reader
// accepts it as a file. Write_script_record returns 0 on failure, which the check here turns into
// a test failure.
std::string write_record(const ScriptRecord* s) {
    ScriptByteWriter out(SCRIPTS_FILE_MAX_SIZE);
    EXPECT_GT(Write_script_record(s, out), 0u);
    return out.take();
}

// ---- Golden bytes written by hand

TEST_F(ScriptStoreTest, PersistentStringVariableGoldenBytes) {
    OwnedScript s = Make_script("Demo");
    Add_variable(s.get(), 1, "Total", true);
    Add_action(s.get(), 4);  // Return without a value
    // Version 8, tag 1 and length 4 open the record for Demo. Tag 3 is a string variable; its
    // length 6 counts the five letters of Total plus the trailing 9 that marks it persistent. Then
    // comes tag 6 with action type 4, a 0 that ends the action and a 0 that ends the record.
    const std::string expected = bytes({0x08, 0x01, 0x04}) + "Demo" + bytes({0x03, 0x06}) + "Total" +
                                 bytes({0x09, 0x06, 0x04, 0x00, 0x00});
    EXPECT_EQ(write_record(s.get()), expected);

    std::vector<OwnedScript> read;
    ASSERT_EQ(read_image(expected + NO_GROUPS, &read), ScriptsImageStatus::Loaded);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_NE(read[0]->string_variables, nullptr);
    EXPECT_STREQ(read[0]->string_variables->name, "Total");
    EXPECT_EQ(read[0]->string_variables->persistent, 1);
    EXPECT_TRUE(Compare_scripts(read[0].get(), s.get()));
}

// The file holds two of the five values of action 66 (0x42), and tag 7 follows them directly. The
// reader must see that the values have ended, fill slots 2 to 4 with empty string constants and
// still bind the assignment to x.
TEST_F(ScriptStoreTest, OlderStringCombineWithTwoValuesGetsEmptyTexts) {
    // String_Combine "ab", "c" assigned to x, as an older writer left it.
    const std::string image = bytes({0x08, 0x01, 0x01}) + "S" + bytes({0x03, 0x01}) + "x" +
                              bytes({0x06, 0x42, 0x11, 0x02, 0x00}) + "ab" + bytes({0x11, 0x01, 0x00}) + "c" +
                              bytes({0x07, 0x01}) + "x" + bytes({0x00, 0x00}) + NO_GROUPS;
    std::vector<OwnedScript> read;
    ASSERT_EQ(read_image(image, &read), ScriptsImageStatus::Loaded);
    const ScriptAction* a = read.at(0)->actions;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, 66u);
    EXPECT_EQ(a->values[0].text, "ab");
    EXPECT_EQ(a->values[1].text, "c");
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(a->values[i].type, SCRIPT_VALUE_CONSTANT_STRING) << i;
        EXPECT_EQ(a->values[i].text, "") << i;
    }
    ASSERT_NE(a->assigned, nullptr);
    EXPECT_STREQ(a->assigned->name, "x");
}

TEST_F(ScriptStoreTest, OldEnterKeyValuesAreRewritten) {
    // The old id is matched on the low 24 bits, and the top byte is carried over unchanged. So
    // 0x1401002D has low bits 0x01002D and becomes 0x14010018, while 0x1403002D has 0x03002D there
    // and stays as stored.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x0001002D, 0x00010018},
        {0x1401002D, 0x14010018},
        {0x1403002D, 0x1403002D},  // only the whole low 24 bits name the old id
        {0x0001002E, 0x0001002E},
    };
    for (const auto& [stored, loaded] : cases) {
        SCOPED_TRACE(stored);
        const std::string image = bytes({0x08, 0x01, 0x01}) + "K" +
                                  bytes({0x06, 0x14, 0x12, static_cast<int>(stored & 0xFF),
                                         static_cast<int>((stored >> 8) & 0xFF), static_cast<int>((stored >> 16) & 0xFF),
                                         static_cast<int>(stored >> 24), 0x00, 0x00, 0x00}) +
                                  NO_GROUPS;
        std::vector<OwnedScript> read;
        ASSERT_EQ(read_image(image, &read), ScriptsImageStatus::Loaded);
        EXPECT_EQ(static_cast<std::uint32_t>(read.at(0)->actions->values[0].number), loaded);
    }
}

TEST_F(ScriptStoreTest, EmptyPersistentStringGoldenBytesAndLoad) {
    auto* e = new PersistentStringEntry();
    e->variable.kind = 1;
    Set_script_name(e->variable.name, "Last", 4);
    e->variable.persistent = 1;
    Persistent_variable_lists.strings = e;
    ASSERT_TRUE(Save_persistent_variables());
    // Version 1, kind 1, name length 4, the name, then value length 0 and the end byte. An empty
    // value still writes its length, otherwise the end byte would be taken for it and the file
    // would run out.
    EXPECT_EQ(ReadFileBytes(persistent_path()), bytes({0x01, 0x01, 0x04}) + "Last" + bytes({0x00, 0x00}));
    Free_persistent_variables();
    EXPECT_TRUE(Load_persistent_variables());
    ASSERT_NE(Persistent_variable_lists.strings, nullptr);
    EXPECT_STREQ(Persistent_variable_lists.strings->variable.name, "Last");
    EXPECT_EQ(Persistent_variable_lists.strings->value, "");
    EXPECT_EQ(Persistent_variable_lists.strings->variable.persistent, 1);
}

TEST_F(ScriptStoreTest, PersistentFileGoldenBytesOfEachKind) {
    // Each entry is kind, name length, name, value length, value. The number -2 is FE FF FF FF,
    // lowest byte first, and the boolean takes one byte. The entries stand in the order string,
    // number, boolean, which is also the order the save must use for the last check to hold.
    const std::string image = bytes({0x01, 0x01, 0x01}) + "s" + bytes({0x02}) + "hi" + bytes({0x02, 0x01}) + "n" +
                              bytes({0x04, 0xFE, 0xFF, 0xFF, 0xFF, 0x03, 0x01}) + "b" + bytes({0x01, 0x01, 0x00});
    WriteFileBytes(persistent_path(), image);
    ASSERT_TRUE(Load_persistent_variables());
    ASSERT_NE(Persistent_variable_lists.strings, nullptr);
    EXPECT_EQ(Persistent_variable_lists.strings->value, "hi");
    ASSERT_NE(Persistent_variable_lists.numbers, nullptr);
    EXPECT_EQ(Persistent_variable_lists.numbers->value, -2);
    ASSERT_NE(Persistent_variable_lists.booleans, nullptr);
    EXPECT_EQ(Persistent_variable_lists.booleans->value, 1);
    ASSERT_TRUE(Save_persistent_variables());
    EXPECT_EQ(ReadFileBytes(persistent_path()), image);
}

TEST_F(ScriptStoreTest, PersistentFileOfVersionTwoLoadsNothing) {
    // The entry after the version byte is well formed, so the version alone causes the refusal.
    WriteFileBytes(persistent_path(), bytes({0x02, 0x01, 0x01}) + "s" + bytes({0x01}) + "v" + bytes({0x00}));
    EXPECT_FALSE(Load_persistent_variables());
    EXPECT_EQ(Persistent_variable_lists.strings, nullptr);
}

TEST_F(ScriptStoreTest, DamagedPersistentFileKeepsEntriesBeforeTheDamage) {
    // An entry n with value 7 and no end byte after it, so the cases can append their damage
    // directly. Used as it stands it is itself damaged by the missing end.
    const std::string good = bytes({0x01, 0x02, 0x01}) + "n" + bytes({0x04, 0x07, 0x00, 0x00, 0x00});
    const std::string cases[] = {
        good + bytes({0x04, 0x01}) + "x" + bytes({0x00}),           // kind 4
        good + bytes({0x02, 0x01}) + "m" + bytes({0x02, 0x01, 0x00}),  // number of 2 bytes
        good + bytes({0x03, 0x01}) + "b" + bytes({0x02, 0x01, 0x00}),  // boolean of 2 bytes
        good + bytes({0x01, 0x00, 0x00}),                              // empty name
        good + bytes({0x01, 0x64}) + std::string(100, 'a') + bytes({0x00}),  // name of 100 bytes
        good + bytes({0x01, 0x01}) + "s" + bytes({0x09}) + "short",   // value past the end
        good,                                                        // no end byte
    };
    // Log settings are shared by the whole process, so they are saved here, pointed at a file in
    // the temporary folder for the loop, and put back afterwards.
    const LogSettings saved = GetLogSettings();
    const std::string log = dir_.file("persistent.log");
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 20, 1);
    for (const std::string& image : cases) {
        SCOPED_TRACE(image.size());
        WriteFileBytes(persistent_path(), image);
        EXPECT_FALSE(Load_persistent_variables());
        ASSERT_NE(Persistent_variable_lists.numbers, nullptr);
        EXPECT_EQ(Persistent_variable_lists.numbers->value, 7);
        EXPECT_EQ(Persistent_variable_lists.strings, nullptr);
    }
    SetLogSettings(saved.level, saved.filter, saved.file_name.empty() ? nullptr : saved.file_name.c_str(),
                   saved.max_size, saved.backup_count);
    // Each damaged file was once dropped without a word.
    const std::string text = ReadFileBytes(log);
    std::size_t reports = 0;
    for (std::size_t at = text.find("is damaged at byte offset"); at != std::string::npos;
         at = text.find("is damaged at byte offset", at + 1))
        ++reports;
    EXPECT_EQ(reports, std::size(cases)) << text;
    EXPECT_NE(text.find(persistent_path()), std::string::npos) << text;
}

// ---- Round trips

// Scripts that together use every value type, nested actions, every kind of
// Call argument, every activation, host profiles and parameters.
std::vector<OwnedScript> round_trip_scripts() {
    std::vector<OwnedScript> list;
    {
        OwnedScript s = Make_script("Every value");
        Add_host_profile(s.get(), "Warehouse");
        Add_host_profile(s.get(), "Dock 2");
        ScriptVariable* text = Add_variable(s.get(), 1, "Text", true);
        ScriptVariable* count = Add_variable(s.get(), 2, "Count");
        ScriptVariable* flag = Add_variable(s.get(), 3, "Flag", true);
        ScriptVariable* code = Add_variable(s.get(), 2, "Code");
        // 98 bytes plus the persistent mark make a stored length of 99, and the next name with 99
        // bytes reaches 100, a length the reader takes only when the name ends in the mark.
        Add_variable(s.get(), 1, std::string(98, 'p').c_str(), true);
        Add_variable(s.get(), 2, std::string(99, 'q').c_str(), true);  // 100 bytes with its mark
        ScriptAction* set = Add_action(s.get(), 65);                  // String_Set
        Set_text(set->values[0], std::string("caf\xC3\xA9 \t tab"));
        set->assigned = text;
        ScriptAction* number = Add_action(s.get(), 99);  // Number_Set
        Set_number(number->values[0], -123456, 1);
        number->assigned = count;
        ScriptAction* boolean = Add_action(s.get(), 35);  // Boolean_Set
        Set_boolean(boolean->values[0], true);
        boolean->assigned = flag;
        ScriptAction* combine = Add_action(s.get(), 66);  // String_Combine of every source
        Set_variable(combine->values[0], text);
        ScriptAction* upper = New_action(70);  // String_Upper of Get_Screen_Text(1, Count)
        ScriptAction* screen = New_action(59);
        Set_number(screen->values[0], 1);
        Set_variable(screen->values[1], count);
        Set_action(upper->values[0], screen, SCRIPT_DATA_STRING);
        Set_action(combine->values[1], upper, SCRIPT_DATA_STRING);
        Set_text(combine->values[2], "");
        ScriptAction* decimal = New_action(79);  // Number_To_String_Decimal(Number_Plus(Count, 1))
        ScriptAction* plus = New_action(100);
        Set_variable(plus->values[0], count);
        Set_number(plus->values[1], 1);
        Set_action(decimal->values[0], plus, SCRIPT_DATA_STRING);
        Set_action(combine->values[3], decimal, SCRIPT_DATA_STRING);
        // 300 bytes is 0x012C, so the length needs both of its bytes, and a reader that took only
        // the low one would stop at 44.
        Set_text(combine->values[4], std::string(300, 'z'));
        combine->assigned = text;
        ScriptAction* if_action = Add_action(s.get(), 9);  // If Boolean_Not(Flag)
        ScriptAction* negate = New_action(36);
        Set_variable(negate->values[0], flag);
        Set_action(if_action->values[0], negate, SCRIPT_DATA_BOOLEAN);
        ScriptAction* number_action = Add_action(s.get(), 99);  // Number_Set(String_Length(Text))
        ScriptAction* length = New_action(96);
        Set_variable(length->values[0], text);
        Set_action(number_action->values[0], length, SCRIPT_DATA_NUMBER);
        number_action->assigned = code;
        Add_action(s.get(), 12);  // End_If
        ScriptAction* ret = Add_action(s.get(), 4);
        Set_variable(ret->values[0], text);
        s->from_menu = 1;
        s->connection = 1;
        s->screen_update = 1;
        s->on_key_key = 0x3B00;
        s->on_key_modifier = 0x11;
        // The two input fields point at variables of this same script. The file stores their
        // names, so reading has to look the variables up again in the new record.
        s->on_input_string = text;
        s->on_input_number = count;
        s->from_other_script = 1;
        list.push_back(std::move(s));
    }
    {
        OwnedScript s = Make_script("Caller");
        ScriptVariable* result = Add_variable(s.get(), 2, "Result");
        ScriptVariable* name = Add_variable(s.get(), 1, "Name");
        ScriptVariable* done = Add_variable(s.get(), 3, "Done");
        ScriptAction* call = Add_action(s.get(), 30);
        Set_text(call->values[0], "Callee");
        Set_number(call->values[1], 5);
        Set_variable(call->values[2], name);
        call->assigned = result;
        Set_text(Add_argument(call, "", false, true)->value, "positional");
        Set_variable(Add_argument(call, "Name", true, false)->value, name);
        Set_boolean(Add_argument(call, "Done", false, false)->value, false);
        // A positional argument a call already bound keeps its positional form.
        ScriptArgument* bound_arg = Add_argument(call, "Bound", false, true);
        Set_variable(bound_arg->value, done);
        ScriptAction* bare = Add_action(s.get(), 30);  // Call with no optional value
        Set_text(bare->values[0], "Callee");
        Add_action(s.get(), 5);  // Abort
        list.push_back(std::move(s));
    }
    {
        OwnedScript s = Make_script("Callee");
        Add_variable(s.get(), 1, "Text");
        Add_variable(s.get(), 2, "Number");
        Add_variable(s.get(), 3, "Answer");
        Add_parameter(s.get(), '!', "Text");
        Add_parameter(s.get(), '"', "number");
        Add_parameter(s.get(), '$', "Answer");
        Add_action(s.get(), 4);
        Mark_parameter_variables(s.get());
        list.push_back(std::move(s));
    }
    {
        // Nested to the limit.
        OwnedScript s = Make_script("Deep");
        ScriptAction* top = Add_action(s.get(), 65);
        ScriptAction* a = top;
        // The outer action is level 1, so the loop starts at 1 and adds one action fewer than the
        // limit. The result sits exactly on the limit; one more level is covered as a refusal
        // further down.
        for (int i = 1; i < SCRIPT_NESTING_LIMIT; ++i) {
            ScriptAction* inner = New_action(70);
            Set_action(a->values[0], inner, SCRIPT_DATA_STRING);
            a = inner;
        }
        Set_text(a->values[0], "deep");
        list.push_back(std::move(s));
    }
    return list;
}

// One entry uses both attribute bytes, with the high bit set in the second, and the other has a
// text of the maximum length. The caller owns the list and frees it with Free_group_list.
ScriptGroupEntry* sample_groups() {
    auto* first = new ScriptGroupEntry();
    first->attributes[0] = 1;
    first->attributes[1] = 0x80;
    first->text = "Receiving";
    auto* second = new ScriptGroupEntry();
    second->attributes[0] = 2;
    second->text = std::string(SCRIPT_GROUP_TEXT_MAX, 'g');
    first->next = second;
    return first;
}

// Build_scripts_image walks a linked list, but the vector owns its scripts one by one. The next
// pointers are therefore set for the call and cleared again before the result is checked, so that
// freeing one script cannot reach another. An empty vector passes a null list.
std::string image_of(std::vector<OwnedScript>& scripts, const ScriptGroupEntry* groups) {
    for (std::size_t i = 0; i + 1 < scripts.size(); ++i) scripts[i]->next = scripts[i + 1].get();
    std::string image;
    const bool built = Build_scripts_image(scripts.empty() ? nullptr : scripts[0].get(), groups, &image);
    for (OwnedScript& s : scripts) s->next = nullptr;
    EXPECT_TRUE(built);
    return image;
}

TEST_F(ScriptStoreTest, RoundTripOfEveryRecordShape) {
    std::vector<OwnedScript> scripts = round_trip_scripts();
    ScriptGroupEntry* groups = sample_groups();
    const std::string image = image_of(scripts, groups);

    ScriptRecord* list = nullptr;
    ScriptGroupEntry* read_groups = nullptr;
    ScriptsImageProblem problem;
    ASSERT_EQ(Read_scripts_image(image, &list, &read_groups, &problem, nullptr), ScriptsImageStatus::Loaded)
        << problem.reason << " at " << problem.offset;
    std::vector<OwnedScript> read;
    for (ScriptRecord* s = list; s;) {
        ScriptRecord* next = s->next;
        s->next = nullptr;
        read.emplace_back(s);
        s = next;
    }
    ASSERT_EQ(read.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(scripts[i]->name);
        EXPECT_TRUE(Compare_scripts(read[i].get(), scripts[i].get()));
        // And a copy of what was read.
        OwnedScript copy = Make_script("copy");
        Copy_script(copy.get(), read[i].get());
        EXPECT_TRUE(Compare_scripts(copy.get(), scripts[i].get()));
    }
    // The groups come back whole, in order.
    const ScriptGroupEntry* g = read_groups;
    // Both lists are walked together; the null check inside catches a list that came back short,
    // and the check after the loop one that came back long.
    for (const ScriptGroupEntry* e = groups; e; e = e->next, g = g->next) {
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->text, e->text);
        EXPECT_EQ(g->attributes[0], e->attributes[0]);
        EXPECT_EQ(g->attributes[1], e->attributes[1]);
    }
    EXPECT_EQ(g, nullptr);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(image_of(read, read_groups), image);
    Free_group_list(groups);
    Free_group_list(read_groups);

    // The script with a 98-byte persistent name stored 99 bytes in its length.
    EXPECT_NE(image.find(bytes({0x03, 0x63}) + std::string(98, 'p') + bytes({0x09})), std::string::npos);
}

TEST_F(ScriptStoreTest, ACallAndAReturnWithoutValuesAreWrittenBackAsRead) {
    // Call and Return with none of their values: the reader keeps them
    // empty, and writing what it read gives the same bytes.
    const std::string image = bytes({0x08, 0x01, 0x01}) + "S" + bytes({0x06, 0x1E, 0x00, 0x06, 0x04, 0x00, 0x00}) +
                              NO_GROUPS;
    std::vector<OwnedScript> read;
    ASSERT_EQ(read_image(image, &read), ScriptsImageStatus::Loaded);
    const ScriptAction* call = read.at(0)->actions;
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->type, SCRIPT_ACTION_CALL);
    // 0x1E is 30, the call, ended at once by 0. Its first value must stay of the empty type: a
    // reader that filled it with an empty text, as it does for String_Combine, would make the
    // written file longer than the one read.
    EXPECT_EQ(call->values[0].type, SCRIPT_VALUE_EMPTY);
    EXPECT_EQ(image_of(read, nullptr), image);
}

TEST_F(ScriptStoreTest, ScriptsThatCannotBeWrittenFailTheWholeImage) {
    struct Case {
        const char* name;
        void (*spoil)(ScriptRecord*);
    };
    const Case cases[] = {
        {"empty name", [](ScriptRecord* s) { s->name[0] = 0; }},
        {"variable lost in a copy",
         [](ScriptRecord* s) {
             ScriptAction* a = Add_action(s, 65);
             a->values[0].type = SCRIPT_VALUE_STRING_VARIABLE;
         }},
        {"empty value of a required argument", [](ScriptRecord* s) { Add_action(s, 23); }},
        {"action type above the table", [](ScriptRecord* s) { Add_action(s, 183); }},
        {"nested past the limit",
         [](ScriptRecord* s) {
             ScriptAction* a = Add_action(s, 65);
             // Starting at 0 adds as many inner actions as the limit, and with the outer one that
             // is one level too many.
             for (int i = 0; i < SCRIPT_NESTING_LIMIT; ++i) {
                 ScriptAction* inner = New_action(70);
                 Set_action(a->values[0], inner, SCRIPT_DATA_STRING);
                 a = inner;
             }
             Set_text(a->values[0], "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedScript s = Make_script("Spoilt");
        Add_action(s.get(), 4);
        c.spoil(s.get());
        ScriptByteWriter out(SCRIPTS_FILE_MAX_SIZE);
        // A byte already in the writer shows that a failed record is rolled back to where it
        // began, and that earlier output is not thrown away with it.
        out.u8(0x55);
        EXPECT_EQ(Write_script_record(s.get(), out), 0u);
        EXPECT_EQ(out.data(), bytes({0x55}));  // nothing of the record is left
        // Build_scripts_image must leave the output string alone on failure, so a caller cannot
        // mistake part of a file for a whole one.
        std::string image = "unchanged";
        EXPECT_FALSE(Build_scripts_image(s.get(), nullptr, &image));
        EXPECT_EQ(image, "unchanged");
    }
}

TEST_F(ScriptStoreTest, NamesHoldingTheMarkOrAZeroNeverMakeAFileTheReaderRefuses) {
    // The file a capture once rewrote into one refused at the next start:
    // the variable name "09 00" was read, then written as "09", which reads
    // as the persistent mark with no name.
    const std::string reported =
        bytes({0x01, 0x01, 0x01, 0x41, 0x03, 0x02, 0x09, 0x00, 0x00, 0x08, 0x10, 0x01, 0x00, 0x05, 0x00}) + "Group" +
        bytes({0x00});
    ScriptsImageProblem problem;
    EXPECT_EQ(read_image(reported, nullptr, &problem), ScriptsImageStatus::Damaged);
    // Byte 5 is the name length 2, after the version, name tag, name length, A and the variable
    // tag at bytes 0 to 4. The refusal points at the length, not at the name behind it.
    EXPECT_EQ(problem.offset, 5u);

    // Every variable name of up to three bytes from "A", the mark and 0, as
    // bytes in a file and as a variable in memory: what the reader takes the
    // writer writes and the reader reads back the same; what the writer
    // writes the reader takes.
    const char alphabet[] = {'A', '\x09', '\x00'};
    std::vector<std::string> names;
    // Lengths 1, 2 and 3 give 3 + 9 + 27 = 39 names. Each n is read as a number in base 3 whose
    // lowest digit picks the first character, so n = 5 with length 2 gives 5 % 3 = 2, the zero
    // byte, and then 1, the mark.
    for (int length = 1; length <= 3; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i) combinations *= 3;
        for (int n = 0; n < combinations; ++n) {
            std::string name;
            for (int i = 0, k = n; i < length; ++i, k /= 3) name.push_back(alphabet[k % 3]);
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(::testing::PrintToString(name));
        // As file bytes.
        const std::string file = bytes({0x08, 0x01, 0x01, 0x41, 0x03, static_cast<int>(name.size())}) + name +
                                 bytes({0x00}) + NO_GROUPS;
        std::vector<OwnedScript> read;
        // A refusal is an accepted outcome for a name from a file. What matters is that a name
        // once taken can be written and read again without change.
        if (read_image(file, &read) == ScriptsImageStatus::Loaded) {
            ASSERT_EQ(read.size(), 1u);
            std::string image;
            ASSERT_TRUE(Build_scripts_image(read[0].get(), nullptr, &image));
            std::vector<OwnedScript> again;
            ASSERT_EQ(read_image(image, &again), ScriptsImageStatus::Loaded);
            ASSERT_EQ(again.size(), 1u);
            EXPECT_TRUE(Compare_scripts(read[0].get(), again[0].get()));
        }
        // As a variable in memory, plain and persistent.
        for (bool persistent : {false, true}) {
            OwnedScript s = Make_script("A");
            ScriptVariable* v = Add_variable(s.get(), 1, "", persistent);
            // The variable is added with an empty name and filled afterwards, because a C string
            // could not carry a zero byte or anything behind it.
            Set_script_name(v->name, name.data(), name.size());  // as bytes, 0 and all
            Add_action(s.get(), 4);
            std::string image;
            // The writer may refuse a name; it may not write one that the reader then turns down.
            if (!Build_scripts_image(s.get(), nullptr, &image)) continue;
            std::vector<OwnedScript> again;
            ASSERT_EQ(read_image(image, &again), ScriptsImageStatus::Loaded) << persistent;
            ASSERT_EQ(again.size(), 1u);
            EXPECT_TRUE(Compare_scripts(s.get(), again[0].get())) << persistent;
        }
    }
}

// ---- Damaged files

TEST_F(ScriptStoreTest, EveryProperPrefixIsRefused) {
    std::vector<OwnedScript> scripts = round_trip_scripts();
    ScriptGroupEntry* groups = sample_groups();
    const std::string image = image_of(scripts, groups);
    Free_group_list(groups);
    // Starts at 1 because a cut at 0 is the empty file, which loads. Cuts that fall exactly
    // between two records are refused too, since the closing group section is then absent.
    for (std::size_t cut = 1; cut < image.size(); ++cut) {
        // Exact-size heap copies, so the sanitizer sees any over-read.
        std::vector<std::uint8_t> copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
        // The outputs begin as an invalid non-null pointer, so the null checks below pass only if
        // the reader itself cleared them on failure.
        ScriptRecord* list = reinterpret_cast<ScriptRecord*>(1);
        ScriptGroupEntry* read_groups = reinterpret_cast<ScriptGroupEntry*>(1);
        ScriptsImageProblem problem;
        const ScriptsImageStatus status = Read_scripts_image(
            std::string_view(reinterpret_cast<const char*>(copy.data()), copy.size()), &list, &read_groups, &problem,
            nullptr);
        ASSERT_EQ(status, ScriptsImageStatus::Damaged) << "cut at " << cut;
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(read_groups, nullptr);
        EXPECT_GE(problem.record, 1);
        EXPECT_LE(problem.offset, cut);
    }
    // The empty file holds no scripts and loses nothing.
    EXPECT_EQ(read_image(""), ScriptsImageStatus::Loaded);
}

TEST_F(ScriptStoreTest, CorruptFieldsAreRefusedWithTheirRecordAndOffset) {
    // Record 1 is good; record 2 carries the damage at its byte `at`.
    const std::string good = bytes({0x08, 0x01, 0x01}) + "A" + bytes({0x06, 0x04, 0x00, 0x00});
    // The good record is 8 bytes long, so a case with at = 2 must report offset 10 in the whole
    // file.
    const std::size_t r2 = good.size();
    struct Case {
        const char* name;
        std::string record;
        std::size_t at;  // offset inside record 2
        const char* reason;
    };
    // For a bad length the offset is that of the length itself, for text that runs out that of its
    // first byte, and for a bad parameter type that of the tag before it. In the case of text
    // longer than the file, 0xFFFF asks for 65535 bytes at byte 9, just after the two length
    // bytes.
    const Case cases[] = {
        {"name length 0", bytes({0x08, 0x01, 0x00, 0x00}), 2, "bad script name length"},
        {"name length 100", bytes({0x08, 0x01, 0x64}) + std::string(100, 'n') + bytes({0x00}), 2,
         "bad script name length"},
        {"name past the end", bytes({0x08, 0x01, 0x05}) + "ab", 3, "the file ends inside a record"},
        {"host profile length 0", bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x02, 0x00, 0x00}), 5,
         "bad host profile name length"},
        {"variable length 0", bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x03, 0x00, 0x00}), 5,
         "bad variable name length"},
        {"variable of only the mark", bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x04, 0x01, 0x09, 0x00}), 5,
         "bad variable name length"},
        {"variable length 100 without the mark",
         bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x05, 0x64}) + std::string(100, 'v') + bytes({0x00}), 5,
         "bad variable name length"},
        {"text longer than the file",
         bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x06, 0x17, 0x11, 0xFF, 0xFF}) + "abc", 9,
         "the file ends inside a record"},
        {"unknown tag", bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x11, 0x00}), 4, "unknown tag"},
        {"action type 183", bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x06, 0xB7, 0x00, 0x00}), 5,
         "unknown action type"},
        {"unknown value type", bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x06, 0x17, 0x13, 0x00, 0x00}), 6,
         "unknown value type"},
        {"missing variable",
         bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x06, 0x41, 0x21, 0x01}) + "q" + bytes({0x00, 0x00}), 7,
         "a value names a variable the script does not have"},
        {"missing assigned variable",
         bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x06, 0x18, 0x07, 0x01}) + "q" + bytes({0x00, 0x00}), 6,
         "the assigned variable is missing"},
        {"argument name length 100",
         bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x06, 0x1E, 0x11, 0x01, 0x00}) + "C" +
             bytes({0x08, 0x14, 0x01, 0x64}),
         13, "bad argument name length"},
        {"missing input variable",
         bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x0D, 0x01}) + "s" + bytes({0x01}) + "n" + bytes({0x00}), 4,
         "an input variable is missing"},
        {"bad parameter type", bytes({0x08, 0x01, 0x01}) + "B" + bytes({0x0F, 0x41, 0x01}) + "p" + bytes({0x00}),
         4, "bad parameter type"},
        {"group length 0", bytes({0x08, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}), 4, "bad group entry length"},
        {"group length 1041", bytes({0x08, 0x10, 0x00, 0x00, 0x11, 0x04}) + std::string(1041, 'g') + bytes({0x00}),
         4, "bad group entry length"},
        {"group text past the end", bytes({0x08, 0x10, 0x00, 0x00, 0x10, 0x00}) + "short", 6,
         "the file ends inside a record"},
        {"nameless record before more data", bytes({0x08, 0x00}) + good, 0,
         "a record without a name before the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptsImageProblem problem;
        // The valid group section is appended so that the damage in record 2 is the first thing
        // wrong. The good record in front shows that records are counted from 1 and offsets run
        // from the start of the file.
        EXPECT_EQ(read_image(good + c.record + NO_GROUPS, nullptr, &problem), ScriptsImageStatus::Damaged);
        EXPECT_EQ(problem.record, 2);
        EXPECT_EQ(problem.offset, r2 + c.at);
        EXPECT_EQ(problem.reason, c.reason);
    }
}

TEST_F(ScriptStoreTest, MoreThanFourParametersAreRefused) {
    std::string record = bytes({0x08, 0x01, 0x01}) + "P";
    for (char c : std::string("abcde")) record += bytes({0x0F, '!', 0x01}) + std::string(1, c);
    ScriptsImageProblem problem;
    EXPECT_EQ(read_image(record + bytes({0x00}) + NO_GROUPS, nullptr, &problem), ScriptsImageStatus::Damaged);
    EXPECT_EQ(problem.reason, "more than four parameters");
}

TEST_F(ScriptStoreTest, NestingPastTheLimitIsRefused) {
    // Builds one String_Set holding depth - 1 String_Upper actions. In the inner pair 0x41 means a
    // value that is an action giving text, not action type 65 as it does after tag 6. For depth 2
    // the body is 06 41, 41 46, 11 01 00 x, then two zeros to end the actions, with one more to
    // end the record.
    auto nested = [](int depth) {
        std::string record = bytes({0x08, 0x01, 0x01}) + "N" + bytes({0x06, 0x41});  // String_Set
        for (int i = 1; i < depth; ++i) record += bytes({0x41, 0x46});             // of String_Upper
        record += bytes({0x11, 0x01, 0x00}) + "x";
        for (int i = 0; i < depth; ++i) record += bytes({0x00});
        return record + bytes({0x00}) + NO_GROUPS;
    };
    EXPECT_EQ(read_image(nested(SCRIPT_NESTING_LIMIT)), ScriptsImageStatus::Loaded);
    ScriptsImageProblem problem;
    EXPECT_EQ(read_image(nested(SCRIPT_NESTING_LIMIT + 1), nullptr, &problem), ScriptsImageStatus::Damaged);
    EXPECT_EQ(problem.reason, "actions nested too deeply");
    // Far deeper input is refused at the limit, not by running out of stack.
    EXPECT_EQ(read_image(nested(100000)), ScriptsImageStatus::Damaged);
}

TEST_F(ScriptStoreTest, RandomBytesNeverCrashTheReader) {
    std::vector<OwnedScript> scripts = round_trip_scripts();
    ScriptGroupEntry* groups = sample_groups();
    const std::string valid = image_of(scripts, groups);
    Free_group_list(groups);
    // A fixed seed gives the same inputs on each run, so a failing round can be repeated.
    std::mt19937 random(0x5C121B);
    for (int round = 0; round < 3000; ++round) {
        std::string image;
        // One round in three is pure noise of up to 399 bytes, with the version byte set to 8 so
        // that the reader gets past it. The others make one to eight random overwrites in a valid
        // image, and half of those are then cut short, which reaches record shapes that noise
        // would hardly form.
        if (round % 3 == 0) {
            image.resize(random() % 400);
            for (char& c : image) c = static_cast<char>(random() & 0xFF);
            if (!image.empty()) image[0] = 8;
        } else {
            image = valid;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i) image[random() % image.size()] = static_cast<char>(random() & 0xFF);
            if (round % 3 == 2) image.resize(random() % image.size());
        }
        std::vector<std::uint8_t> copy(image.begin(), image.end());
        ScriptRecord* list = nullptr;
        ScriptGroupEntry* read_groups = nullptr;
        ScriptsImageProblem problem;
        ScriptReadState state;
        // Answering yes ahead of time lets an image whose version byte became larger than 8 be
        // read on instead of raising the question.
        state.newer_version_answer = IDYES;
        const ScriptsImageStatus status = Read_scripts_image(
            std::string_view(reinterpret_cast<const char*>(copy.data()), copy.size()), &list, &read_groups, &problem,
            &state);
        // A refusal must hand out no list and name an offset within the input; the size itself is
        // allowed, for data that ends too early.
        if (status != ScriptsImageStatus::Loaded) {
            ASSERT_EQ(list, nullptr);
            ASSERT_EQ(read_groups, nullptr);
            ASSERT_LE(problem.offset, copy.size());
            continue;
        }
        // What loads also writes and reads back the same.
        std::string rewritten;
        // The writer may turn down a list that the reader took, so a failed build is passed over;
        // once it succeeds, the image has to load and match.
        if (Build_scripts_image(list, read_groups, &rewritten)) {
            ScriptRecord* again = nullptr;
            ASSERT_EQ(Read_scripts_image(rewritten, &again, nullptr, nullptr, &state), ScriptsImageStatus::Loaded);
            const ScriptRecord* x = list;
            const ScriptRecord* y = again;
            for (; x && y; x = x->next, y = y->next) EXPECT_TRUE(Compare_scripts(x, y));
            EXPECT_EQ(x == nullptr, y == nullptr);
            while (again) {
                ScriptRecord* next = again->next;
                Free_script(again, 1);
                again = next;
            }
        }
        while (list) {
            ScriptRecord* next = list->next;
            Free_script(list, 1);
            list = next;
        }
        Free_group_list(read_groups);
    }
}

// One and Two take 10 bytes each and Three has an 8-byte opening, so the unknown tag 0x2A lands at
// 10 + 10 + 8 = 28, the offset the damage test looks for. A group section with the text Grp
// follows the scripts.
std::string three_record_file(bool damage_third) {
    std::string image;
    for (const char* name : {"One", "Two", "Three"}) {
        image += bytes({0x08, 0x01, static_cast<int>(std::strlen(name))}) + name;
        if (damage_third && std::strcmp(name, "Three") == 0) image += bytes({0x2A});  // unknown tag
        image += bytes({0x06, 0x04, 0x00, 0x00});
    }
    return image + bytes({0x08, 0x10, 0x01, 0x02, 0x03, 0x00}) + "Grp" + bytes({0x00});
}

TEST_F(ScriptStoreTest, DamagedThirdRecordRefusesTheWholeFileAndKeepsItAside) {
    const std::string damaged = three_record_file(true);
    WriteFileBytes(scripts_path(), damaged);
    Load_scripts_file(scripts_path().c_str(), 1);
    // One and Two are sound, yet nothing of the file is kept: with a partly loaded list the next
    // save would drop the remaining scripts unnoticed.
    EXPECT_TRUE(loaded_names().empty());
    EXPECT_EQ(Script_store().group_list, nullptr);
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string message = box_text(boxes_[0]);
    EXPECT_NE(message.find(scripts_path()), std::string::npos) << message;
    EXPECT_NE(message.find("record 3"), std::string::npos) << message;
    EXPECT_NE(message.find("byte offset 28"), std::string::npos) << message;
    EXPECT_NE(message.find("unknown tag"), std::string::npos) << message;
    EXPECT_EQ(boxes_[0].caption, u"Script Error");
    EXPECT_EQ(ReadFileBytes(scripts_path()), damaged);
    EXPECT_EQ(Refused_scripts_file(), scripts_path());

    // A save keeps the refused file first, byte for byte.
    OwnedScript s = Make_script("Captured");
    Add_action(s.get(), 4);
    // Ownership passes to the store with release(), as the script stays in its list after the
    // save. Once the copy is made, the store forgets the refusal.
    ASSERT_TRUE(Save_script_to_file(s.release()));
    EXPECT_EQ(ReadFileBytes(scripts_path() + ".damaged"), damaged);
    EXPECT_TRUE(Refused_scripts_file().empty());
    Free_all_scripts();
    Load_scripts_file(scripts_path().c_str(), 1);
    EXPECT_EQ(loaded_names(), std::vector<std::string>{"Captured"});

    // A second refused file is kept under the next number; the first stays.
    Free_all_scripts();
    // The extra x makes the two refused files differ, so the checks can tell which of them each
    // copy came from.
    const std::string second = three_record_file(true) + "x";
    WriteFileBytes(scripts_path(), second);
    Load_scripts_file(scripts_path().c_str(), 1);
    ASSERT_TRUE(Write_scripts_file());
    EXPECT_EQ(ReadFileBytes(scripts_path() + ".damaged"), damaged);
    EXPECT_EQ(ReadFileBytes(scripts_path() + ".damaged.1"), second);
}

// Regression: a FIFO in the scripts file's place was refused at load, but
// the save that keeps a refused file aside copied it with a plain open and
// waited for a writer for ever. The save now fails at once and leaves the
// FIFO where it is.
TEST_F(ScriptStoreTest, AFifoInTheFilesPlaceIsRefusedAndNeverWaitedOn) {
    ASSERT_EQ(::mkfifo(scripts_path().c_str(), 0600), 0);
    Load_scripts_file(scripts_path().c_str(), 1);
    EXPECT_TRUE(loaded_names().empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(box_text(boxes_[0]).find("cannot be read"), std::string::npos) << box_text(boxes_[0]);
    EXPECT_EQ(Refused_scripts_file(), scripts_path());
    OwnedScript s = Make_script("Captured");
    Add_action(s.get(), 4);
    // With no way to keep the refused path aside, the save has to report failure and leave that
    // path alone. The script is still handed over with release(), so the test does not free it.
    EXPECT_FALSE(Save_script_to_file(s.release()));
    EXPECT_EQ(GetPathKind(scripts_path()), PathKind::other);
    EXPECT_FALSE(FileExists(scripts_path() + ".damaged"));
}

TEST_F(ScriptStoreTest, ValidFileLoadsAndSaveKeepsItsGroups) {
    WriteFileBytes(scripts_path(), three_record_file(false));
    Load_scripts_file(scripts_path().c_str(), 1);
    EXPECT_EQ(loaded_names(), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_TRUE(boxes_.empty());
    // Loading again without freeing leaves the list as it is.
    ScriptRecord* first = Script_store().script_list;
    Load_scripts_file(scripts_path().c_str(), 1);
    // Comparing the head pointer shows that the records were not freed and read anew, so pointers
    // to loaded scripts stay good across a second load.
    EXPECT_EQ(Script_store().script_list, first);

    // TWO differs from the stored Two in case only, so names are matched without regard to case.
    // The replacement takes the old place in the list, while Four has no match and goes to the
    // front.
    OwnedScript replacement = Make_script("TWO");
    Add_action(replacement.get(), 5);
    ASSERT_TRUE(Save_script_to_file(replacement.release()));
    EXPECT_EQ(loaded_names(), (std::vector<std::string>{"One", "TWO", "Three"}));
    OwnedScript added = Make_script("Four");
    Add_action(added.get(), 4);
    ASSERT_TRUE(Save_script_to_file(added.release()));
    EXPECT_EQ(loaded_names(), (std::vector<std::string>{"Four", "One", "TWO", "Three"}));
    EXPECT_FALSE(FileExists(scripts_path() + ".damaged"));

    const std::string saved = ReadFileBytes(scripts_path());
    const std::string group_section = bytes({0x08, 0x10, 0x01, 0x02, 0x03, 0x00}) + "Grp" + bytes({0x00});
    ASSERT_GT(saved.size(), group_section.size());
    // The group section must come out unchanged and last, although the saves only touched scripts.
    EXPECT_EQ(saved.substr(saved.size() - group_section.size()), group_section);
    struct stat st {};
    ASSERT_EQ(::stat(scripts_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Free_all_scripts();
    Load_scripts_file(scripts_path().c_str(), 1);
    EXPECT_EQ(loaded_names(), (std::vector<std::string>{"Four", "One", "TWO", "Three"}));
    ASSERT_NE(Script_store().group_list, nullptr);
    EXPECT_EQ(Script_store().group_list->text, "Grp");
}

TEST_F(ScriptStoreTest, NewerVersionQuestionIsAskedOncePerFile) {
    // Version 9 is one above the version written elsewhere in these tests, and it appears four
    // times, once per script and once in the group section. Asking per version byte would raise
    // four boxes; the answer has to be remembered for the rest of the file.
    std::string image;
    for (const char* name : {"A", "B", "C"}) image += bytes({0x09, 0x01, 0x01}) + name + bytes({0x00});
    image += bytes({0x09, 0x00});
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        // The list from the yes round must go first, or the second load would leave it in place
        // and ask nothing.
        Free_all_scripts();
        boxes_.clear();
        box_answer_ = answer;
        WriteFileBytes(scripts_path(), image);
        Load_scripts_file(scripts_path().c_str(), 1);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].caption, u"Import Warning");
        EXPECT_EQ(box_text(boxes_[0]),
                  "The script was created by a newer version of Telnet.  Do you still want to try loading it?");
        if (answer == IDYES) {
            EXPECT_EQ(loaded_names(), (std::vector<std::string>{"A", "B", "C"}));
        } else {
            EXPECT_TRUE(loaded_names().empty());
            // Declined scripts are never written over without a copy.
            EXPECT_EQ(Refused_scripts_file(), scripts_path());
        }
    }
}

TEST_F(ScriptStoreTest, UnreadableFileIsNeverWrittenOver) {
    // A folder where the file should be: it exists but cannot be read.
    ASSERT_TRUE(CreateOneDirectory(scripts_path()));
    Load_scripts_file(scripts_path().c_str(), 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(box_text(boxes_[0]).find("cannot be read"), std::string::npos);
    EXPECT_EQ(Refused_scripts_file(), scripts_path());
    OwnedScript s = Make_script("New");
    Add_action(s.get(), 4);
    // The write fails because the folder cannot be kept aside, but the script still joins the list
    // in memory, as the last check shows. The caller must therefore not free it after a failure.
    EXPECT_FALSE(Save_script_to_file(s.release()));
    EXPECT_TRUE(DirectoryExists(scripts_path()));
    EXPECT_EQ(loaded_names(), std::vector<std::string>{"New"});
}

TEST_F(ScriptStoreTest, OversizedFileIsRefusedUnread) {
    // One byte over the maximum, filled with version bytes; the message checked below names the
    // size and not the contents.
    WriteFileBytes(scripts_path(), std::string(SCRIPTS_FILE_MAX_SIZE + 1, '\x08'));
    Load_scripts_file(scripts_path().c_str(), 1);
    EXPECT_TRUE(loaded_names().empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(box_text(boxes_[0]).find("larger than any scripts file"), std::string::npos);
}

// ---- Persistent values

TEST_F(ScriptStoreTest, LongPersistentTextIsCutAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string value;
        std::size_t stored;
    };
    // The value length is a single byte, so 255 is the most that can be stored. 254 letters and a
    // two-byte character make 256 bytes; cutting at 255 would split the character, so the cut
    // moves back to 254. With a three-byte character after 253 letters it moves back to 253.
    const Case cases[] = {
        {"fits", std::string(255, 'a'), 255},
        {"two-byte character across 255", std::string(254, 'a') + "\xC3\xA9", 254},
        {"three-byte character across 255", std::string(253, 'a') + "\xE2\x82\xAC", 253},
        {"long ascii", std::string(4000, 'b'), 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Free_persistent_variables();
        auto* e = new PersistentStringEntry();
        e->variable.kind = 1;
        Set_script_name(e->variable.name, "V", 1);
        e->value = c.value;
        Persistent_variable_lists.strings = e;
        ASSERT_TRUE(Save_persistent_variables());
        ASSERT_TRUE(Load_persistent_variables());
        ASSERT_NE(Persistent_variable_lists.strings, nullptr);
        EXPECT_EQ(Persistent_variable_lists.strings->value, c.value.substr(0, c.stored));
    }
    struct stat st {};
    ASSERT_EQ(::stat(persistent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ScriptStoreTest, FailedPersistentSaveKeepsThePreviousFile) {
    const std::string previous = bytes({0x01, 0x02, 0x01}) + "n" + bytes({0x04, 0x07, 0x00, 0x00, 0x00, 0x00});
    WriteFileBytes(persistent_path(), previous);
    ASSERT_TRUE(Load_persistent_variables());
    Persistent_variable_lists.numbers->value = 8;
    auto* e = new PersistentStringEntry();
    e->variable.kind = 1;
    Set_script_name(e->variable.name, "Long", 4);
    e->value = std::string(200, 'x');
    Persistent_variable_lists.strings = e;
    {
        // The new file would need 217 bytes: 1 for the version, 8 for the number, 207 for the
        // string and 1 for the end. That cannot fit in the limit of 64, so the write has to fail.
        // The inner block ends the limit before the later save.
        ScopedFileSizeLimit limit(64);
        EXPECT_FALSE(Save_persistent_variables());
    }
    EXPECT_EQ(ReadFileBytes(persistent_path()), previous);
    // No temporary file is left behind.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"PersistentVars.bin"});
    EXPECT_TRUE(Save_persistent_variables());
    EXPECT_NE(ReadFileBytes(persistent_path()), previous);
}

TEST_F(ScriptStoreTest, DirtyValuesAreSavedAfterTheIntervalAndAtFree) {
    // Time moves only through Advance, so the interval can be tested to the millisecond. The clock
    // is a local object, and the source is set back to null at the end, before it goes out of
    // scope.
    FakeClock clock;
    SetClockSource(&clock);
    Load_scripts_file(nullptr, 1);
    auto* e = new PersistentBooleanEntry();
    e->variable.kind = 3;
    Set_script_name(e->variable.name, "Seen", 4);
    e->value = 1;
    Persistent_variable_lists.booleans = e;
    Mark_persistent_variables_changed();
    // Exactly the interval is not yet enough; one millisecond more is. After that second call the
    // dirty flag must be down and the file written.
    clock.Advance(PERSISTENT_SAVE_INTERVAL_MS);
    Save_persistent_variables_if_due();
    EXPECT_FALSE(FileExists(persistent_path()));
    clock.Advance(1);
    Save_persistent_variables_if_due();
    EXPECT_FALSE(Script_store().persistent_dirty);
    EXPECT_EQ(ReadFileBytes(persistent_path()), bytes({0x01, 0x03, 0x04}) + "Seen" + bytes({0x01, 0x01, 0x00}));

    // Loading again first saves what changed since.
    Persistent_variable_lists.booleans->value = 0;
    Mark_persistent_variables_changed();
    Load_scripts_file(nullptr, 1);
    ASSERT_NE(Persistent_variable_lists.booleans, nullptr);
    // The earlier save left 1 in the file, so reading 0 after the load shows that the changed
    // value was written before the lists were replaced.
    EXPECT_EQ(Persistent_variable_lists.booleans->value, 0);

    Persistent_variable_lists.booleans->value = 1;
    Mark_persistent_variables_changed();
    // Freeing writes pending changes before it empties the lists; the other way round the file
    // would lose its entry.
    Free_all_scripts();
    EXPECT_EQ(Persistent_variable_lists.booleans, nullptr);
    EXPECT_EQ(ReadFileBytes(persistent_path()), bytes({0x01, 0x03, 0x04}) + "Seen" + bytes({0x01, 0x01, 0x00}));
    SetClockSource(nullptr);
}

// ---- The editor's least forms

TEST_F(ScriptStoreTest, PropertiesAskOnlyForAValidName) {
    // The first answer has 100 bytes, too long for a script name, and the second is valid. The
    // counter is static because the hook is a plain function with no object to keep state in; its
    // void* argument is left unused.
    struct Prompt {
        static bool answer(void*, std::string& name) {
            static int calls = 0;
            ++calls;
            name = calls == 1 ? std::string(100, 'n') : "Renamed";
            return true;
        }
    };
    Script_dialogs().Name_prompt = Prompt::answer;
    OwnedScript s = Make_script("Old");
    EXPECT_TRUE(Edit_script_properties(s.get(), nullptr));
    EXPECT_STREQ(s->name, "Renamed");
    ASSERT_EQ(boxes_.size(), 1u);  // the 100-byte name was refused once
    Script_dialogs().Name_prompt = [](void*, std::string&) { return false; };
    EXPECT_FALSE(Edit_script_properties(s.get(), nullptr));
    EXPECT_STREQ(s->name, "Renamed");
    // The dialog hooks are shared state that TearDown does not reset by name, so the test puts
    // them back itself.
    Reset_script_dialogs();
}

TEST_F(ScriptStoreTest, EditorEntryPointsSayTheEditorIsNotAvailable) {
    // The box from Edit_scripts comes first and the one from Open_script_text_editor second, which
    // the index checks below rely on.
    Edit_scripts(nullptr);
    EXPECT_EQ(Open_script_text_editor(nullptr, nullptr), IDCANCEL);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].caption, u"Edit Scripts Error");
    EXPECT_NE(box_text(boxes_[0]).find("not available"), std::string::npos);
    EXPECT_NE(box_text(boxes_[1]).find("not available"), std::string::npos);
}

}  // namespace
