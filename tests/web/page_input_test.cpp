// The keys a web page receives: terminal key codes as strokes, the steps
// they are played in, the function-key conversion of the console pages,
// the long press that opens the web menu, and what the log shows of a key.
#include "web/browser/page_input.h"

#include <gtest/gtest.h>

namespace {

using K = WebInputKind;

// Each row sends one terminal key code through TranslateWebKey and then PlanWebKeyInput, and the
// whole step list is compared, so a missing, extra or reordered step fails. A held modifier goes
// down first and comes up last.
TEST(WebKeyInput, StrokesPlayInTheirOrder) {
    struct Row {
        const char* name;
        DWORD key;
        std::vector<WebInputStep> steps;
    };
    // A step reads kind, virtual key, character, held modifier and pause length; members left out
    // are zero. Key and character are separate: 'a' presses key 'A' but types u'a'. In 0xCB0D the
    // low byte 0x0D is key 13, played with Shift (16); in 0xCC2E it is 0x2E, key 46, played with
    // Ctrl (17).
    const Row rows[] = {
        {"a", 'a', {{K::KeyDown, 'A'}, {K::Character, 'A', u'a'}, {K::KeyUp, 'A'}}},
        {"!", '!',
         {{K::KeyDown, 16, 0, 16}, {K::KeyDown, '1', 0, 16}, {K::Character, '1', u'!', 16}, {K::KeyUp, '1', 0, 16},
          {K::KeyUp, 16}}},
        {"Shift+Enter", 0xCB0D,
         {{K::KeyDown, 16, 0, 16}, {K::KeyDown, 13, 0, 16}, {K::Character, 13, 13, 16}, {K::KeyUp, 13, 0, 16},
          {K::KeyUp, 16}}},
        {"Enter", 13,
         {{K::KeyDown, 13}, {K::Character, 13, 13}, {K::MarkEnter}, {K::Pause, 0, 0, 0, 200}, {K::KeyUp, 13}}},
        {"Ctrl+Enter for line feed", 10,
         {{K::KeyDown, 17, 0, 17}, {K::KeyDown, 13, 0, 17}, {K::Character, 13, 10, 17}, {K::KeyUp, 13, 0, 17},
          {K::KeyUp, 17}}},
        {"F3", 0x3D00, {{K::KeyDown, 114}, {K::KeyUp, 114}}},
        {"F12 (second code)", 0x8600, {{K::KeyDown, 123}, {K::KeyUp, 123}}},
        {"F24", 0x6100, {{K::KeyDown, 135}, {K::KeyUp, 135}}},
        {"Ctrl+Delete", 0xCC2E, {{K::KeyDown, 17, 0, 17}, {K::KeyDown, 46, 0, 17}, {K::KeyUp, 46, 0, 17}, {K::KeyUp, 17}}},
        {"Ctrl+7", 0xCC37, {{K::KeyDown, 17, 0, 17}, {K::KeyDown, '7', 0, 17}, {K::KeyUp, '7', 0, 17}, {K::KeyUp, 17}}},
        {"apostrophe", '\'', {{K::KeyDown, 222}, {K::Character, 222, u'\''}, {K::KeyUp, 222}}},
        {"tilde", '~',
         {{K::KeyDown, 16, 0, 16}, {K::KeyDown, 192, 0, 16}, {K::Character, 192, u'~', 16}, {K::KeyUp, 192, 0, 16},
          {K::KeyUp, 16}}},
        {"code 200 is a character only", 200, {{K::Character, 0, 200}}},
        {"a queued character", 0x10000 | 0x263A, {{K::Character, 0, 0x263A}}},
        {"a key without translation", 0x1234, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(PlanWebKeyInput(TranslateWebKey(row.key), false), row.steps) << row.name;
}

TEST(WebKeyInput, TypingAsCharactersKeepsKeysWithModifiersOrWithoutText) {
    // With the second argument true the stroke shrinks to one Character step with key 0, so no
    // KeyDown or KeyUp is planned for it.
    EXPECT_EQ(PlanWebKeyInput(TranslateWebKey('a'), true), (std::vector<WebInputStep>{{K::Character, 0, u'a'}}));
    // '!' needs Shift: it is played as a key.
    EXPECT_EQ(PlanWebKeyInput(TranslateWebKey('!'), true).size(), 5u);
    // Enter keeps its down, character, mark, pause and up steps; as a bare character it would lose
    // MarkEnter.
    EXPECT_EQ(PlanWebKeyInput(TranslateWebKey(13), true).size(), 5u);
}

TEST(WebKeyInput, FunctionKeysOfConsolePages) {
    struct Row {
        DWORD key;
        int mode;
        const char* url;
        DWORD want;
    };
    // Mode 0 leaves the key alone, mode 1 converts it when the address ends in a console name in
    // any letter case, and mode 2 converts it whatever the address. 0x3D00 is F3 and becomes
    // 0xCC33, whose low byte 0x33 is '3', so it plays as Ctrl+3; F10 gets '0'.
    const Row rows[] = {
        {0x3D00, 1, "http://host/webconsole/run", 0xCC33},
        {0x3D00, 1, "http://host/WebConsole/RUN", 0xCC33},
        {0x3D00, 1, "http://host/scripts/isapi_sapcnsl.dll", 0xCC33},
        {0x3D00, 1, "http://host/other", 0x3D00},
        {0x3D00, 1, "/run", 0x3D00},  // shorter than the suffix
        {0x3D00, 0, "http://host/webconsole/run", 0x3D00},
        {0x3D00, 2, "http://host/other", 0xCC33},
        {0x3B00, 2, "", 0xCC31},
        {0x4300, 2, "", 0xCC39},
        {0x4400, 2, "", 0xCC30},
        {0x8500, 2, "", 0x8500},  // F11 stays
    };
    for (const Row& row : rows)
        EXPECT_EQ(ConvertWebFunctionKey(row.key, row.mode, row.url), row.want) << row.url << " " << row.mode;
}

TEST(WebPointer, LongPressOpensTheMenuBesideThePress) {
    LongPress p;
    p.Press(100, 200, 5000);
    int x = 0;
    int y = 0;
    // 5999 is 999 ticks after the press at 5000, one short of the 1000 that Poll waits for.
    EXPECT_FALSE(p.Poll(100, 200, 5999, &x, &y));
    // The distance is the straight line: 6 across and 8 down make 10.
    EXPECT_TRUE(p.Move(106, 208, true));  // 10 pixels: still a press
    EXPECT_TRUE(p.Poll(106, 208, 6000, &x, &y));
    // The menu opens 3 pixels right of and below the point reached: 106 + 3 and 208 + 3.
    EXPECT_EQ(x, 109);
    EXPECT_EQ(y, 211);
    EXPECT_FALSE(p.Armed());
    EXPECT_FALSE(p.Poll(106, 208, 9000, &x, &y));  // once only

    p.Press(100, 200, 0);
    EXPECT_FALSE(p.Move(111, 200, true));  // 11 pixels cancel
    EXPECT_FALSE(p.Poll(100, 200, 2000, &x, &y));

    p.Press(100, 200, 0);
    EXPECT_FALSE(p.Move(100, 200, false));  // the button went up
    p.Press(100, 200, 0);
    p.Release();
    EXPECT_FALSE(p.Poll(100, 200, 2000, &x, &y));

    p.Press(100, 200, 0);
    p.Suppress();
    EXPECT_FALSE(p.Poll(100, 200, 2000, &x, &y));
}

TEST(WebKeyInput, PasswordKeysAreHiddenInTheLog) {
    // The flag replaces the code with a fixed word, so the log gives no hint of which key it was.
    EXPECT_EQ(WebKeyLogText('s', true), "hidden");
    EXPECT_EQ(WebKeyLogText('s', false), "0x00000073");
}

}  // namespace
