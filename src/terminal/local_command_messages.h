#pragma once
// The catalogue groups the local key commands show (key clicks, beeps,
// session switching, pan and free-cursor modes), in one table so the
// catalogue can be checked against every one of them.

struct LocalCommandMessage {
    int group;
    int lines;  // lines 0 .. lines-1 are shown
    int width;  // characters taken of each line
};

inline constexpr int LOCAL_MESSAGE_LINES = 4;
inline constexpr int LOCAL_MESSAGE_WIDTH = 20;
// The session notice is one line of at most 22 characters with the number.
inline constexpr int LOCAL_SESSION_NOTICE_WIDTH = 22;

inline constexpr int GROUP_KEY_TOGGLE_OFF = 25;
inline constexpr int GROUP_KEY_TOGGLE_ON = 26;
inline constexpr int GROUP_KEY_TOGGLE_REFUSED = 27;
inline constexpr int GROUP_BEEPS_OFF = 28;
inline constexpr int GROUP_BEEPS_ON = 29;
inline constexpr int GROUP_SESSION_NOTICE = 30;
inline constexpr int GROUP_ONE_SESSION = 31;
inline constexpr int GROUP_PAN_ON = 32;
inline constexpr int GROUP_PAN_OFF = 33;
inline constexpr int GROUP_FREE_CURSOR_OFF = 34;
inline constexpr int GROUP_FREE_CURSOR_ON = 35;

inline constexpr LocalCommandMessage LOCAL_COMMAND_MESSAGES[] = {
    {GROUP_KEY_TOGGLE_OFF, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_KEY_TOGGLE_ON, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_KEY_TOGGLE_REFUSED, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_BEEPS_OFF, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_BEEPS_ON, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_SESSION_NOTICE, 1, LOCAL_SESSION_NOTICE_WIDTH},
    {GROUP_ONE_SESSION, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_PAN_ON, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_PAN_OFF, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_FREE_CURSOR_OFF, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
    {GROUP_FREE_CURSOR_ON, LOCAL_MESSAGE_LINES, LOCAL_MESSAGE_WIDTH},
};
