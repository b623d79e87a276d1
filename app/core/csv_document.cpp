// CSV text parser, compiled-content reader and the cell cursor.
#include "app/core/csv_document.h"

#include <cstdlib>

#include "app/core/compiled_csv.h"
#include "app/core/packed_table.h"
#include "framework/load_log.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "platform/text/text.h"

namespace Varnok {

// strtoll skips leading spaces, reads an optional sign and digits, and stops at the first other
// character. With no digits it gives 0, and on overflow it saturates to the long long limits,
// which the clamps narrow. For example, "-12abc" gives -12 and "3000000000" gives 2147483647.
int CsvAtoi(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > 0x7FFFFFFFLL) return 0x7FFFFFFF;
    if (v < -0x80000000LL) return static_cast<int>(-0x7FFFFFFFLL - 1);
    return static_cast<int>(v);
}

void CsvDocument::ParseText(const char* text, std::size_t size) {
    rows_.clear();
    Row row;
    std::string cell;
    bool quoted = false;
    bool field = false;  // the quotes opened at the start of the cell: a quoted field
    bool comment = false;
    // A row is kept only if it already has a cell or the open cell is non-empty. So "a,b" gives
    // ["a","b"], "a," gives ["a",""], and an empty line gives nothing.
    auto endRow = [&] {
        if (!row.empty() || !cell.empty()) {
            row.push_back(std::move(cell));
            rows_.push_back(std::move(row));
        }
        row.clear();
        cell.clear();
    };
    std::size_t i = 0;
    for (; i < size && text[i] != '\0'; ++i) {
        const char c = text[i];
        // Inside a comment, only a quote that was already open is tracked. An LF inside it is
        // skipped, and only an unquoted LF ends the comment.
        if (comment) {
            if (quoted) {
                if (c == '"') quoted = field = false;
            } else if (c == '\n') {
                comment = false;
                // Clearing row and cell drops the whole line, including cells before the '#', so
                // "a,b#x" adds no row.
                row.clear();
                cell.clear();
            }
            continue;
        }
        switch (c) {
            case '\n':
                if (field) {
                    cell.push_back(c);
                    break;
                }
                endRow();
                // Resetting quoted stops a quote opened in the middle of a cell and never closed
                // from running into the next line.
                quoted = false;
                break;
            case '\r':
                // CR is dropped outside a quoted field, so CRLF and LF files give the same cells.
                if (field) cell.push_back(c);
                break;
            case '"':
                if (!quoted) {
                    quoted = true;
                    // A quote opened mid-cell is not a field: the doubled-quote rule does not
                    // apply to it and its LF still ends the row. As a field, "x""y" yields x"y.
                    field = cell.empty();
                } else if (field && i + 1 < size && text[i + 1] == '"') {
                    cell.push_back(text[++i]);
                } else {
                    quoted = false;
                    field = false;
                }
                break;
            case '#':
                comment = true;
                break;
            case ',':
                if (quoted) {
                    cell.push_back(c);
                } else {
                    // The cell is cleared explicitly because a moved-from string's contents are
                    // unspecified.
                    row.push_back(std::move(cell));
                    cell.clear();
                }
                break;
            default:
                cell.push_back(c);
                // The lead byte and the byte after it are copied as a pair without interpretation.
                // A lead byte at the end of the text or before a zero byte is kept alone.
                if (platform::text::IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < size && text[i + 1] != '\0') {
                    cell.push_back(text[++i]);
                }
                break;
        }
    }
    // The end of the text ends a comment with its row discarded, else it ends the last row.
    if (!comment) endRow();
    // Rewinding leaves the cursor on the first cell of the first row; reading starts there,
    // without a NextRow call.
    Rewind();
}

bool CsvDocument::ParseCompiledContent(const std::uint8_t* data, std::size_t size) {
    rows_.clear();
    RecordBuffer in(data, size);
    std::uint32_t rowCount = 0;
    // Every row takes at least its 4-byte cell count and every cell its 4-byte length, so no count
    // may claim more than the bytes left can hold.
    if (!in.ReadU32(rowCount) || rowCount > in.Remaining() / 4) return false;
    rows_.resize(rowCount);
    for (auto& row : rows_) {
        std::uint32_t cells = 0;
        if (!in.ReadU32(cells) || cells > in.Remaining() / 4) {
            rows_.clear();
            return false;
        }
        row.resize(cells);
        for (auto& cell : row) {
            std::uint32_t len = 0;
            // The length must fit in the bytes left, so the copy below stays inside data.
            if (!in.ReadU32(len) || len > in.Remaining()) {
                rows_.clear();
                return false;
            }
            // The bytes are copied as-is, so zero bytes inside a compiled cell are kept.
            cell.assign(reinterpret_cast<const char*>(in.Data() + in.Position()), len);
            in.SetPosition(in.Position() + len);
        }
    }
    Rewind();
    return true;
}

bool CsvDocument::Load(const char* path) {
    rows_.clear();
    Rewind();
    ZQ4::PackageReader reader;
    if (path == nullptr) return false;
    if (!reader.Open(path)) {
        ZQ4::LogMissingFile("CSV file", path, ZQ4::g_PackageSet);
        return false;
    }
    const bool ok = [&] {
        std::uint32_t magic = 0;
        if (reader.ReadU32(magic) && magic == kCompiledCsvMagic) {
            std::uint8_t ignored = 0;
            std::uint32_t compressed = 0;
            std::uint32_t raw = 0;
            if (!reader.ReadByte(ignored) || !reader.ReadU32(compressed) || !reader.ReadU32(raw)) return false;
            // The stream must fit in the bytes after the header, and raw is capped before any
            // inflate buffer of that size is allocated.
            if (compressed > reader.GetSize() - reader.Tell() || raw > kMaxCompiledCsvBytes) return false;
            std::vector<std::uint8_t> stream(compressed);
            if (compressed > 0 &&
                (!reader.Read(stream.data(), compressed) || reader.GetReadCount() != compressed)) {
                return false;
            }
            std::vector<std::uint8_t> content;
            if (!InflateCompiledCsv(stream.data(), stream.size(), raw, content)) return false;
            return ParseCompiledContent(content.data(), content.size());
        }
        // A file shorter than 4 bytes, or one without the magic, is read again from its start as
        // text, first four bytes included.
        reader.Seek(0, 0);
        const unsigned size = reader.GetSize();
        std::string text(size, '\0');
        // The string holds the whole file, but ParseText stops at the first zero byte.
        if (size > 0 && (!reader.Read(text.data(), size) || reader.GetReadCount() != size)) return false;
        ParseText(text);
        return true;
    }();
    // Only a file that opened but failed to load is logged here; a file that could not be opened
    // was logged above.
    if (!ok) ZQ4::LogUnloadedFile("CSV file", path);
    return ok;
}

void CsvDocument::Rewind() {
    row_ = 0;
    cell_ = 0;
}

void CsvDocument::ReadString(std::string& out) {
    if (!AtCell()) {
        out.clear();
        return;
    }
    out = rows_[row_][cell_++];
}

int CsvDocument::ReadInt() {
    if (!AtCell()) return 0;
    return CsvAtoi(rows_[row_][cell_++]);
}

double CsvDocument::ReadFloat() {
    if (!AtCell()) return 0.0;
    // atof gives 0.0 for a cell with no leading number.
    return std::atof(rows_[row_][cell_++].c_str());
}

bool CsvDocument::ReadIntIfPresent(int& out) {
    if (!AtCell()) return false;
    // The cursor moves before the empty check, so an empty cell is consumed even though false is
    // returned.
    const std::string& cell = rows_[row_][cell_++];
    if (cell.empty()) return false;
    out = CsvAtoi(cell);
    return true;
}

bool CsvDocument::NextRow() {
    cell_ = 0;
    // From the last row the cursor moves past the end, so the reads return their defaults. With 3
    // rows at row 2, row_ becomes 3 and false is returned; later calls stay there.
    if (row_ >= rows_.size() || row_ + 1 >= rows_.size()) {
        row_ = rows_.size();
        return false;
    }
    ++row_;
    return true;
}

}  // namespace Varnok
