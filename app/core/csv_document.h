// Varnok::CsvDocument: the rows and cells of one CSV file, read with a row and a cell cursor.
// Cells are CP932 byte strings. A document lives for one script call; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Varnok {

class CsvDocument {
public:
    using Row = std::vector<std::string>;

    // Opens path through the current package set and fills the document from the compiled
    // ("ZQCS") or the text form, then rewinds. False when the file cannot be opened or a compiled
    // file is damaged (the document is then empty).
    bool Load(const char* path);

    // Clears the document and parses text up to its first zero byte (or its end).
    //  - cells are separated by commas, rows by LF; CR is ignored;
    //  - a double quote toggles quoting (commas are then part of the cell) and is never kept;
    //  - a cell that begins with a double quote is a quoted field as CSV writers make them: up to
    //    its closing quote it keeps CR and LF, and a doubled quote in it is one quote;
    //  - '#' starts a comment to the end of the line (also inside quotes, where the next quote
    //    must close it first); the row it stands in is discarded;
    //  - a Shift-JIS lead byte carries the next byte into the cell uninterpreted;
    //  - a line with no cells adds no row.
    void ParseText(const char* text, std::size_t size);
    void ParseText(const std::string& text) { ParseText(text.data(), text.size()); }

    // Fills the document from the content of a compiled file (after its header). False, with an
    // empty document, when a count or length runs past the data.
    bool ParseCompiledContent(const std::uint8_t* data, std::size_t size);

    void Rewind();
    // The current cell, then the cursor moves on; at the end of the row or of the rows: "", 0 or
    // 0.0 and no move.
    void ReadString(std::string& out);
    int ReadInt();
    double ReadFloat();
    // False without moving at the end of the row or rows; false and advance for an empty cell.
    bool ReadIntIfPresent(int& out);
    // The next row; false (cursor past the last row) when there is none.
    bool NextRow();

    // True when no cell is left in the current row (or no row is left).
    bool AtEndOfRow() const { return !AtCell(); }

    std::vector<Row>& Rows() { return rows_; }
    const std::vector<Row>& Rows() const { return rows_; }

private:
    bool AtCell() const { return row_ < rows_.size() && cell_ < rows_[row_].size(); }

    std::vector<Row> rows_;
    std::size_t row_ = 0;
    std::size_t cell_ = 0;
};

// atoi without its undefined overflow: the leading integer of text, clamped to 32 bits.
int CsvAtoi(const std::string& text);

}  // namespace Varnok
