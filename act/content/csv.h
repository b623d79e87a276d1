// The script class "CSV" (Act::StringArray2D): a table of text cells kept by scripts (settings,
// save data) and stored as comma-separated text through the act library's streams, so files are
// written to disk and read from the packages or admitted loose files.
//
// Text format: cells separated by ",", every row ended by CR LF, every row written with as many
// cells as the longest row has. A cell holding a comma, CR, LF, tab or double quote is written
// quoted (quotes doubled inside). Reading takes CR LF, a lone CR and a lone LF each as one line
// end; a quoted section is the cell's text ("" is an empty cell); a last line without a line end
// keeps all its cells. Cells are CP932 text: every byte the format looks at is below 0x40, and no
// trail byte of a double-byte character is, so the text is scanned byte by byte.
//
// Threads: one instance belongs to the thread of its VM.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "act/content/script_api.h"
#include "script/sqrat/table.h"

namespace Act {

class ScriptAPI::StringArray2D {
public:
    using Row = std::vector<std::string>;

    virtual ~StringArray2D() = default;

    // Writes the table to path. False (with a line on stderr) when the file cannot be opened or
    // written; a failed write leaves the file as it was.
    bool Save(const std::string& path);
    // Replaces the table by the file's rows. False (table empty) when the file cannot be opened
    // or read; an empty file cannot be read.
    bool Load(const std::string& path);
    // "" outside the table.
    std::string Get(int column, int row) const;
    // Grows the table up to the cell; a text that begins with a double quote is taken in quoted
    // form. False for a negative column or row, or a cell beyond what memory holds.
    bool Set(int column, int row, const std::string& text);
    // False outside the table. A cell that is not the row's last becomes ""; the last one goes
    // together with the empty cells directly before it.
    bool Delete(int column, int row);
    int GetRowCount() const;
    // Length of the longest row.
    int GetColumnCount() const;

    // The text of the rows as Save writes it, and the rows Load makes of a text.
    std::string Format() const;
    static std::vector<Row> Parse(std::string_view text);

    std::vector<Row> rows;
};

// Binds "CSV" (the script class "Act::StringArray2D", made once per VM) in table.
void BindStringArray2D(Sqrat::Table& table);

}  // namespace Act
