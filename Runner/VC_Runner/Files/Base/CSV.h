#pragma once
// Comma-separated text into a grid of strings (the work behind load_csv).
//
// Rows end at CR, LF or any run of them, so CR LF pairs and blank lines add no
// rows. Fields are separated by commas. A double quote opens a quoted part in
// which commas and line ends are text and a doubled quote stands for one quote;
// the quotes themselves are not kept. Every field is stored as text. The text
// ends at the end of the data or at a zero byte.
//
// The grid is as wide as the widest row and has one line per row; cells that
// get no field keep the grid's initial value.

#include <cstddef>
#include <cstdint>

// What the parser needs of a ds_grid.
struct CSVGrid
{
    virtual ~CSVGrid() = default;
    // Makes the grid width x height; false when it cannot be made.
    virtual bool Resize(int32_t width, int32_t height) = 0;
    // Stores a new string value in cell (x, y) (DS_GridSetCell).
    virtual void SetCell(int32_t x, int32_t y, const char* text) = 0;
};

// Fills the grid from the bytes; false for text without rows (nothing, or a
// zero first byte) and when the grid cannot be made.
bool CSV_Parse(const char* data, size_t size, CSVGrid& grid);

// Reads the file (save area first, then the bundle) into a new ds_grid;
// the grid's index, or -1 when the file is missing or empty or the grid
// cannot be made.
int32_t CSV_Load(const char* fileName);

struct RValue;
class CInstance;
// The load_csv built-in (registered with the file family).
void F_LoadCsv(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
