// The catalogue the build installs beside the program must load and hold a
// text for every group and line the program shows.
#include "foundation/message_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct UsedGroup {
    int group;
    int lines;      // lines 0 .. lines-1 are shown
    int max_width;  // widest text the caller takes
    bool argument;  // line 0 carries the first argument "%%1"
};

// Groups and lines the program shows, with how they are shown: message
// screens of 20-character lines, the 22-character session notice, and the
// 80-byte connection status line.
const UsedGroup USED_GROUPS[] = {
    {0, 3, 20, false},  {1, 3, 20, false},  {2, 3, 20, false},  {4, 3, 20, false},  {5, 3, 20, false},
    {6, 3, 20, false},  {7, 3, 20, false},  {8, 3, 20, false},  {9, 3, 20, false},  {10, 3, 20, false},
    {11, 3, 20, false}, {12, 3, 20, false}, {15, 4, 20, false}, {16, 4, 20, false}, {18, 4, 20, false},
    {19, 4, 20, false}, {23, 4, 20, false}, {25, 4, 20, false}, {26, 4, 20, false}, {27, 4, 20, false},
    {28, 4, 20, false}, {29, 4, 20, false}, {30, 1, 22, true},  {31, 4, 20, false}, {32, 4, 20, false},
    {33, 4, 20, false}, {34, 4, 20, false}, {35, 4, 20, false}, {36, 4, 20, false}, {37, 1, 79, false}, {38, 1, 79, true},  {39, 1, 79, true},
    {40, 1, 79, true},  {41, 1, 79, true},  {42, 1, 79, true},  {43, 1, 79, true},  {44, 1, 79, false},
    {45, 1, 79, true},  {46, 1, 79, false}, {47, 3, 20, false}, {48, 4, 20, false}, {80, 4, 20, false},
};

}  // namespace

TEST(DefaultMessageCatalogue, LoadsFromTheProgramFolder) {
    ASSERT_EQ(LoadMessageFile(), 0);
    EXPECT_TRUE(IsMessageFileLoaded());
    FreeMessageFile();
}

TEST(DefaultMessageCatalogue, HoldsATextForEveryGroupShown) {
    ASSERT_EQ(LoadMessageFile(), 0);
    std::vector<UsedGroup> groups(std::begin(USED_GROUPS), std::end(USED_GROUPS));
    for (int g = 50; g <= 79; ++g) groups.push_back({g, 4, 20, false});  // 5250 operator errors

    for (const UsedGroup& used : groups) {
        SCOPED_TRACE("group " + std::to_string(used.group));
        bool any_text = false;
        for (int line = 0; line < used.lines; ++line) {
            char text[256];
            GetMessageText(used.group, line, text, 0, MESSAGE_TRIM, sizeof text);
            EXPECT_STRNE(text, "*Error4*") << "line " << line;
            EXPECT_LE(std::strlen(text), std::size_t(used.max_width)) << "line " << line << ": " << text;
            any_text = any_text || text[0] != '\0';
            if (line == 0 && used.argument) {
                EXPECT_NE(std::strstr(text, "%%1"), nullptr) << text;
            }
        }
        EXPECT_TRUE(any_text);
    }
    FreeMessageFile();
}

TEST(DefaultMessageCatalogue, SessionNoticeTakesTheSessionNumber) {
    ASSERT_EQ(LoadMessageFile(), 0);
    char* notice = LookupMessage(30, 0, 22, 0);
    InsertMessageArgument(notice, 1, "%d", 21);
    EXPECT_NE(std::strstr(notice, "Session %d"), nullptr) << notice;
    FreeMessageFile();
}
