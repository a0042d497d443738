#pragma once
// Panning the view by dragging with the left button held: every 6 pixels of
// movement is one step of columns or rows; a change of direction drops the
// pixels left over. Core code, user-interface thread only.

#include <cstdint>

class CTerminalScreen;

constexpr int DRAG_LEFT = 0;
constexpr int DRAG_RIGHT = 1;
constexpr int DRAG_UP = 2;
constexpr int DRAG_DOWN = 3;
constexpr int DRAG_NONE = 4;
// Pixels of mouse movement per pan step.
constexpr int DRAG_PIXELS_PER_STEP = 6;

struct DragPanState {
    int last_horizontal = DRAG_NONE;
    int last_vertical = DRAG_NONE;
    int last_x = 0;
    int last_y = 0;
    std::uint32_t horizontal_remainder = 0;
    std::uint32_t vertical_remainder = 0;
    bool dragging = false;
    bool panned = false;
    int columns_per_step = 1;
    int rows_per_step = 1;

    void Begin(int x, int y);
    // Steps that cross the part of the screen outside the window in about
    // eight drags of the client's size; a width or height of 0 keeps that step.
    void SetSteps(const CTerminalScreen& screen, int client_width, int client_height);
    // Returns the new horizontal direction.
    int OnDrag(CTerminalScreen& screen, int x, int y);
};
