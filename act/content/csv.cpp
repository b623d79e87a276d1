/*
 * Implements the CSV table. Parse splits text into rows of cells, using Unquote for quoted
 * sections, and Format joins rows back into text, with AppendCell quoting where needed. Save and
 * Load move that text through the act file streams. Get, Set and Delete change rows in place,
 * growing or trimming it, while GetRowCount and GetColumnCount report its shape. BindStringArray2D
 * exposes these methods to Squirrel under the name CSV.
 */
#include "act/content/csv.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "act/core/exact_io.h"
#include "act/core/file_io.h"
#include "act/core/sqrat_ex.h"
#include "platform/text/text.h"

namespace Act {

namespace {

using StringArray2D = ScriptAPI::StringArray2D;

// The unescaped text of a quoted section whose opening quote is at text[pos]; end receives the
// position after the closing quote (or the end of the text when there is none).
std::string Unquote(std::string_view text, std::size_t pos, std::size_t& end) {
    std::string out;
    // The scan starts after the opening quote, and a doubled quote adds one quote and goes on, so
    // "a""b" yields a"b with end just past the last quote.
    std::size_t i = pos + 1;
    while (i < text.size()) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                out += '"';
                i += 2;
                continue;
            }
            // A single quote ends the section and end points past it; an unterminated section runs
            // to the end of the text.
            ++i;
            break;
        }
        out += text[i++];
    }
    end = i;
    return out;
}

bool NeedsQuotes(const std::string& cell) {
    // Tabs are quoted as well as the characters Parse gives meaning to.
    return cell.find_first_of(",\r\n\t\"") != std::string::npos;
}

void AppendCell(std::string& out, const std::string& cell) {
    if (!NeedsQuotes(cell)) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        // Each quote is doubled, so a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Messages for the player's console: the path as UTF-8 when it converts, else as given.
void ReportFile(const char* what, const std::string& path) {
    // When the conversion gives nothing, the raw CP932 path is printed instead.
    const auto utf8 = platform::text::Cp932ToUtf8(path);
    std::fprintf(stderr, "%s [%s]\n", what, utf8 ? utf8->c_str() : path.c_str());
}

constexpr const char* kOpenFailed = "ファイルオープンに失敗";
constexpr const char* kWriteFailed = "ファイルの書出しに失敗";

}  // namespace

std::string StringArray2D::Format() const {
    // Every row is padded to the widest row with empty cells, so rows {a} and {b,c} give
    // "a,\r\nb,c\r\n".
    const std::size_t width = static_cast<std::size_t>(GetColumnCount());
    std::string out;
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < width; ++c) {
            if (c != 0) out += ',';
            if (c < row.size()) AppendCell(out, row[c]);
        }
        out += "\r\n";
    }
    return out;
}

std::vector<StringArray2D::Row> StringArray2D::Parse(std::string_view text) {
    // Parsing starts with one empty row that collects cells, and each line end pushes a new one.
    std::vector<Row> rows(1);
    std::string cell;
    bool cellOpen = false;  // the current line has a cell or a quote not yet stored
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // A quoted section replaces whatever the cell gathered before it, and Unquote moves i
            // past the closing quote; plain characters after it are appended.
            cell = Unquote(text, i, i);
            cellOpen = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(cell));
            cell.clear();
            cellOpen = true;
            ++i;
        } else if (c == '\r' || c == '\n') {
            rows.back().push_back(std::move(cell));
            cell.clear();
            cellOpen = false;
            rows.emplace_back();
            // CR LF counts as one line end and a lone CR or LF as one each, so "a\r\n\nb" gives
            // rows {a}, {""}, {b}.
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else {
            cell += c;
            cellOpen = true;
            ++i;
        }
    }
    // A last line without a line end keeps its last cell; after a line end nothing is left open.
    if (cellOpen) {
        rows.back().push_back(std::move(cell));
    } else {
        // After a final line end the pending row is empty and is dropped, so an empty text yields
        // no rows.
        rows.pop_back();
    }
    return rows;
}

bool StringArray2D::Save(const std::string& path) {
    std::unique_ptr<IFileIO> io(OpenFileWriter(path.c_str()));
    if (!io) {
        ReportFile(kOpenFailed, path);
        return false;
    }
    const std::string text = Format();
    // WriteExact takes a 32-bit count, so a larger text is reported as a write failure.
    if (text.size() > std::numeric_limits<std::uint32_t>::max() ||
        !WriteExact(io.get(), text.data(), static_cast<std::uint32_t>(text.size()))) {
        ReportFile(kWriteFailed, path);
        return false;
    }
    io->Close();
    return true;
}

bool StringArray2D::Load(const std::string& path) {
    // Clearing first means every failure path below leaves the table empty.
    rows.clear();
    std::unique_ptr<IFileIO> io(OpenFileReader(path.c_str()));
    if (!io) {
        ReportFile(kOpenFailed, path);
        return false;
    }
    const std::int64_t size = io->Size();
    std::string text;
    // A size of 0 fails here; Seek rewinds to the start before the whole file is read in one call.
    if (size <= 0 || size > std::numeric_limits<std::uint32_t>::max() || io->Seek(0, 0) == kSeekFailed ||
        !ReadBytes(io.get(), static_cast<std::uint32_t>(size), text)) {
        // Unlike an open failure, a failed read prints no message.
        return false;
    }
    rows = Parse(text);
    return true;
}

std::string StringArray2D::Get(int column, int row) const {
    // A negative or out-of-range index gives an empty string, as does a column beyond the end of a
    // short row.
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return {};
    const Row& r = rows[static_cast<std::size_t>(row)];
    if (column < 0 || static_cast<std::size_t>(column) >= r.size()) return {};
    return r[static_cast<std::size_t>(column)];
}

bool StringArray2D::Set(int column, int row, const std::string& text) {
    if (column < 0 || row < 0) return false;
    try {
        // Growth fills new rows and cells with empty strings; resize may throw bad_alloc or
        // length_error, which are caught below and turned into false.
        if (rows.size() <= static_cast<std::size_t>(row)) rows.resize(static_cast<std::size_t>(row) + 1);
        Row& r = rows[static_cast<std::size_t>(row)];
        if (r.size() <= static_cast<std::size_t>(column)) r.resize(static_cast<std::size_t>(column) + 1);
        std::size_t end = 0;
        // Only a text starting with a quote is unquoted, and a leading quote with no closing one
        // takes the rest of the text.
        r[static_cast<std::size_t>(column)] = (!text.empty() && text[0] == '"') ? Unquote(text, 0, end) : text;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool StringArray2D::Delete(int column, int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return false;
    Row& r = rows[static_cast<std::size_t>(row)];
    if (column < 0 || static_cast<std::size_t>(column) >= r.size()) return false;
    // A cell before the row's end is only emptied, so the later columns keep their positions.
    if (static_cast<std::size_t>(column) + 1 < r.size()) {
        r[static_cast<std::size_t>(column)].clear();
        return true;
    }
    // For the last cell, row {a,"",x} with Delete(2) loses x and the empty cell, leaving {a}; the
    // row itself stays, so GetRowCount does not change.
    r.pop_back();
    while (!r.empty() && r.back().empty()) r.pop_back();
    return true;
}

int StringArray2D::GetRowCount() const {
    return static_cast<int>(rows.size());
}

int StringArray2D::GetColumnCount() const {
    std::size_t width = 0;
    for (const Row& row : rows) width = std::max(width, row.size());
    return static_cast<int>(width);
}

void BindStringArray2D(Sqrat::Table& table) {
    // The class is registered under the name Act::StringArray2D with Sqrat's default allocator, so
    // scripts can construct instances; it is then bound in table as CSV.
    SqratEx::FlexibleClass<StringArray2D, Sqrat::DefaultAllocator<StringArray2D>> cls(table.GetVM(),
                                                                                      "Act::StringArray2D");
    cls.Func("Save", &StringArray2D::Save)
        .Func("Load", &StringArray2D::Load)
        .Func("Get", &StringArray2D::Get)
        .Func("Set", &StringArray2D::Set)
        .Func("Delete", &StringArray2D::Delete)
        .Func("GetRowCount", &StringArray2D::GetRowCount)
        .Func("GetColumnCount", &StringArray2D::GetColumnCount);
    table.Bind("CSV", cls);
}

}  // namespace Act
