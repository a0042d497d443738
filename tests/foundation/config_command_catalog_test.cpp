#include "foundation/config_command_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config_command.h"
#include "foundation/config_field_meanings.h"
#include "foundation/config_services.h"
#include "foundation/terminal_config.h"

namespace {

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// The bytes a command reaches: the image, or the capture settings for group 5.
std::vector<std::uint8_t> Target(const TerminalConfig& record, int group) {
    const auto* begin = group == 5 ? reinterpret_cast<const std::uint8_t*>(&ComCaptureSettings)
                                   : reinterpret_cast<const std::uint8_t*>(&record.Image());
    const std::size_t size = group == 5 ? sizeof ComCaptureSettings : TERMINAL_CONFIG_IMAGE_SIZE;
    return {begin, begin + size};
}

// What the editor shows for a field the file does not set.
TEST(ConfigCommandCatalogTest, DefaultsAreTheValuesInEffectWithoutACommand) {
    const struct {
        int group, command;
        const char* name;
        std::uint32_t value;
    } cases[] = {
        {0, 7, "BeepFrequencyHz", 1000}, {0, 9, "MessagePauseMs", 75}, {4, 61, "VtRows", 24},
        {4, 62, "VtColumns", 80},        {5, 3, "ComBaudIndex", 7},    {9, DIGIT_HOLD_TIME_COMMAND, "DigitHoldTimeMs", 0},
    };
    // The program-wide COM settings are not touched by asking.
    ComCaptureSettings.ComBaudIndex = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigCommandInfo* info =
            FindConfigCommandInfo(static_cast<std::uint8_t>(c.group), static_cast<std::uint8_t>(c.command));
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_EQ(ConfigCommandDefaultValue(*info), c.value);
    }
    EXPECT_EQ(ComCaptureSettings.ComBaudIndex, 3u);
    SetComCaptureDefaults();
}

// The editor says what a setting does for every field of the record the
// catalogue names (the COM settings are a record of their own).
TEST(ConfigCommandCatalogTest, EveryRecordFieldHasAMeaning) {
    for (const ConfigCommandInfo& info : ConfigCommandCatalog()) {
        if (info.group == 5) continue;
        SCOPED_TRACE(info.name);
        const char* meaning = ConfigFieldMeaning(info.name);
        ASSERT_NE(meaning, nullptr);
        EXPECT_GT(std::strlen(meaning), 5u);
    }
    EXPECT_EQ(ConfigFieldMeaning("NoSuchField"), nullptr);
    EXPECT_EQ(ConfigFieldMeaning(""), nullptr);
}

// The web options carry numbered names; what they do is in their meaning,
// so each says more than that it is handed to the browser.
TEST(ConfigCommandCatalogTest, EveryWebOptionSaysWhatItDoes) {
    int web = 0;
    for (const ConfigCommandInfo& info : ConfigCommandCatalog()) {
        if (info.group != 8 && std::strncmp(info.name, "Web", 3) != 0) continue;
        SCOPED_TRACE(info.name);
        ++web;
        const char* meaning = ConfigFieldMeaning(info.name);
        ASSERT_NE(meaning, nullptr);
        EXPECT_EQ(std::strstr(meaning, "handed to each web session's browser settings"), nullptr) << meaning;
    }
    EXPECT_GT(web, 0);
}

// A user looking for a setting by what it does finds it: the text in its
// name or meaning, any case; "group/command" names one command exactly.
TEST(ConfigCommandCatalogTest, SearchFindsASettingByWhatItDoes) {
    const struct {
        const char* text;
        std::vector<std::string> found;  // the catalogued fields found, in catalogue order
    } cases[] = {
        {"cookie", {"WebOption15", "WebSessionCookies"}},
        {"  COOKIES ", {"WebOption15", "WebSessionCookies"}},
        {"background sound", {"WebOption6"}},
        {"progress bar", {"WebOption19"}},
        {"busy cursor", {"WebOption25"}},
        {"8/15", {"WebOption15"}},
        {"0/109", {"UnderlineInputFields"}},
        {"8/99", {}},
        {"no such setting at all", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> found;
        for (const ConfigCommandInfo& info : ConfigCommandCatalog())
            if (ConfigFieldMatchesSearch(info.name, info.group, info.command, c.text)) found.push_back(info.name);
        EXPECT_EQ(found, c.found);
    }
    // A blank search finds everything; a command the catalogue does not name
    // is found by its own label and numbers.
    EXPECT_TRUE(ConfigFieldMatchesSearch("WebOption15", 8, 15, " "));
    EXPECT_TRUE(ConfigFieldMatchesSearch("Command 200 (bytes)", 8, 200, "8/200"));
    EXPECT_TRUE(ConfigFieldMatchesSearch("Command 200 (bytes)", 8, 200, "command 200"));
    EXPECT_FALSE(ConfigFieldMatchesSearch("Command 200 (bytes)", 8, 200, "8/20"));
}

// Every catalogued command, applied to a fresh record with two values that
// differ in each byte, changes exactly `width` bytes in one place, which then
// hold the value: the editor's names and widths say what the program does.
TEST(ConfigCommandCatalogTest, EachEntrySetsOneFieldOfItsWidthToItsValue) {
    ASSERT_GT(ConfigCommandCatalog().size(), 200u);
    for (const ConfigCommandInfo& info : ConfigCommandCatalog()) {
        SCOPED_TRACE(std::to_string(info.group) + "/" + std::to_string(info.command) + " " + info.name);
        ASSERT_TRUE(info.width == 1 || info.width == 2 || info.width == 4);
        const std::uint32_t limit = ConfigCommandValueLimit(info.width);
        const std::uint32_t first = 0xA5C3E1F7u & limit, second = 0x5A3C1E08u & limit;
        std::vector<std::uint8_t> after[2];
        std::uint32_t held[2] = {};
        for (int pass = 0; pass < 2; ++pass) {
            ResetConfigServices();
            auto record = std::make_unique<TerminalConfig>();
            ResetTerminalConfig(record.get());
            SetComCaptureDefaults();
            const std::string data = ConfigCommandData(info, pass ? second : first);
            ApplyConfigCommand(record.get(), info.group, info.command,
                               reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
            after[pass] = Target(*record, info.group);
            held[pass] = record->DigitHoldTimeMs;
        }
        if (info.group == 9 && info.command == DIGIT_HOLD_TIME_COMMAND) {
            // Kept beside the image.
            EXPECT_EQ(held[0], first);
            EXPECT_EQ(held[1], second);
            continue;
        }
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < after[0].size(); ++i)
            if (after[0][i] != after[1][i]) changed.push_back(i);
        ASSERT_EQ(changed.size(), info.width);
        EXPECT_EQ(changed.back() - changed.front() + 1, info.width);
        EXPECT_EQ(changed.front(), info.offset);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < info.width; ++i)
            value |= static_cast<std::uint32_t>(after[0][changed.front() + i]) << (8 * i);
        EXPECT_EQ(value, first);
    }
    ResetConfigServices();
    SetComCaptureDefaults();
}

TEST(ConfigCommandCatalogTest, LookupAndValues) {
    const ConfigCommandInfo* underline = FindConfigCommandInfo(0, 109);
    ASSERT_NE(underline, nullptr);
    EXPECT_STREQ(underline->name, "UnderlineInputFields");
    EXPECT_EQ(FindConfigCommandInfo(0, 20), nullptr);   // a text: carried as bytes
    EXPECT_EQ(FindConfigCommandInfo(2, 1), nullptr);    // a group the program ignores
    const ConfigCommandInfo* beep = FindConfigCommandInfo(0, 7);
    ASSERT_NE(beep, nullptr);
    EXPECT_EQ(beep->width, 4);
    EXPECT_EQ(ConfigCommandData(*beep, 1000), B({0xE8, 0x03, 0, 0}));
    // Short data reads as the loader reads it: missing high bytes are 0.
    EXPECT_EQ(ConfigCommandValue(*beep, B({0x34, 0x12})), 0x1234u);
    EXPECT_EQ(ConfigCommandValueLimit(1), 255u);
    EXPECT_EQ(ConfigCommandValueLimit(2), 65535u);
    EXPECT_EQ(ConfigCommandValueLimit(4), 0xFFFFFFFFu);
}

TEST(ConfigCommandCatalogTest, FileRoundTripKeepsEveryCommandInOrder) {
    const std::vector<ConfigCommandRecord> commands = {
        {0, 0, ""}, {0, 109, B({1})}, {0, 128, B({0x0D, 0x00, 2, 'h', 'i'})}, {2, 9, std::string(255, '\xff')},
        {0, 109, B({0})}, {9, 178, B({0x10, 0x27, 0, 0})},
    };
    std::string file, error;
    ASSERT_TRUE(FormatTerminalConfigFile(commands, &file, &error)) << error;
    std::vector<ConfigCommandRecord> read;
    ASSERT_TRUE(ParseTerminalConfigFile(file, &read, &error)) << error;
    EXPECT_EQ(read, commands);
    // What the editor writes the program reads: the last 109 wins.
    auto record = std::make_unique<TerminalConfig>();
    ResetTerminalConfig(record.get());
    ApplyConfigCommandArea(record.get(), reinterpret_cast<const std::uint8_t*>(file.data()) + 42, file.size() - 42);
    EXPECT_EQ(record->UnderlineInputFields, 0);
    EXPECT_EQ(record->DigitHoldTimeMs, 10000u);
}

TEST(ConfigCommandCatalogTest, DamagedFilesAreRefusedWhole) {
    std::string good, error;
    ASSERT_TRUE(FormatTerminalConfigFile({{0, 109, B({1})}, {0, 7, B({1, 2, 3, 4})}}, &good, &error));
    std::vector<ConfigCommandRecord> read;
    // Every proper prefix but the empty file is damaged: it either cuts the
    // header or falls short of the declared length.
    for (std::size_t n = 1; n < good.size(); ++n) {
        EXPECT_FALSE(ParseTerminalConfigFile(std::string_view(good).substr(0, n), &read, &error)) << n;
        EXPECT_TRUE(read.empty());
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(ParseTerminalConfigFile("", &read, &error));
    EXPECT_TRUE(read.empty());
    // A command whose length runs past the area, named by its offset.
    std::string past = TerminalConfigFileHeader(5) + B({0, 9, 109, 1, 2});
    EXPECT_FALSE(ParseTerminalConfigFile(past, &read, &error));
    EXPECT_NE(error.find("at byte 42"), std::string::npos) << error;
    std::string letters = good;
    letters[40] = 'x';
    EXPECT_FALSE(ParseTerminalConfigFile(letters, &read, &error));
    std::string version = good;
    version[33] = '9';
    EXPECT_FALSE(ParseTerminalConfigFile(version, &read, &error));
    // The older header with three length digits still reads.
    std::string old = "TERMINAL CONFIG FILE - VERSION 1.00 \x1a" "004" + B({0, 1, 109, 1});
    ASSERT_TRUE(ParseTerminalConfigFile(old, &read, &error)) << error;
    EXPECT_EQ(read, (std::vector<ConfigCommandRecord>{{0, 109, B({1})}}));
}

TEST(ConfigCommandCatalogTest, TheWriterRefusesWhatTheFileCannotHold) {
    std::string file, error;
    EXPECT_FALSE(FormatTerminalConfigFile({{0, 20, std::string(256, 'a')}}, &file, &error));
    EXPECT_NE(error.find("255"), std::string::npos);
    std::vector<ConfigCommandRecord> many(258, ConfigCommandRecord{0, 20, std::string(252, 'a')});
    EXPECT_FALSE(FormatTerminalConfigFile(many, &file, &error));  // 65,790 bytes
    many.pop_back();                                                // 65,535 bytes
    ASSERT_TRUE(FormatTerminalConfigFile(many, &file, &error)) << error;
    std::vector<ConfigCommandRecord> read;
    ASSERT_TRUE(ParseTerminalConfigFile(file, &read, &error)) << error;
    EXPECT_EQ(read.size(), 257u);
}

}  // namespace
