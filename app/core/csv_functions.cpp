// CSV documents to script tables and arrays, and script data to CSV text.
//
// Header rows come first: "key" rows name the columns, "type" rows give each column's conversion
// (i integer, f float, b bool, h hex integer, anything else string), empty rows are passed over.
// The first other row is the first data row; each data row's first cell is its key.
#include "app/core/csv_functions.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/core/csv_document.h"
#include "app/core/script_args.h"
#include "framework/file_writer.h"
#include "platform/text/text.h"

namespace Varnok {
namespace {

// Several "key" or "type" rows append to the same list, so a long header may be split across rows
// of the same kind.
struct Header {
    std::vector<std::string> names;
    std::vector<std::string> types;
    // The first data row's key; empty when there is no data row. The cursor stands after it.
    std::string firstKey;
};

bool EqualsNoCase(const std::string& a, const char* b) { return platform::text::AsciiLower(a) == b; }

// The first cell picks the row's kind. A "key" or "type" row (any case) appends its later cells up
// to the first empty one, and a row with an empty first cell is passed over. Any other first cell
// ends the header with the cursor after it. Example: rows "key,name,hp" / "type,s,i" /
// "slime,Slime,5" give names {name,hp}, types {s,i} and firstKey "slime".
Header ReadHeader(CsvDocument& doc) {
    Header h;
    for (;;) {
        std::string cell;
        doc.ReadString(cell);
        std::vector<std::string>* list = nullptr;
        if (EqualsNoCase(cell, "key")) {
            list = &h.names;
        } else if (EqualsNoCase(cell, "type")) {
            list = &h.types;
        } else if (!cell.empty()) {
            h.firstKey = cell;
            return h;
        }
        if (list != nullptr) {
            for (;;) {
                std::string item;
                doc.ReadString(item);
                if (item.empty()) break;
                list->push_back(item);
            }
        }
        if (!doc.NextRow()) return h;
    }
}

SQInteger HexValue(const std::string& cell) {
    // Only a lowercase "0x" prefix is read; any other cell gives 0.
    if (cell.size() < 2 || cell[0] != '0' || cell[1] != 'x') return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < cell.size(); ++i) {
        const auto c = static_cast<unsigned char>(cell[i]);
        std::uint32_t digit;
        if (c >= 'a') {
            digit = c - 0x61u + 10;
        } else if (c >= 'A') {
            digit = c - 0x41u + 10;
        } else {
            digit = c - 0x30u;
        }
        // Each character is mapped by its range and added as a digit, e.g. "0x1F" gives 1*16 + 15
        // = 31.
        value = value * 16 + digit;
    }
    return static_cast<SQInteger>(value);
}

void PushConverted(HSQUIRRELVM v, const std::string& cell, const std::string& type) {
    // Only the type's first character counts, so "int" converts like "i"; an empty type pushes the
    // cell as a string.
    switch (type.empty() ? '\0' : type[0]) {
        case 'i':
            sq_pushinteger(v, CsvAtoi(cell));
            break;
        case 'f':
            sq_pushfloat(v, static_cast<SQFloat>(std::atof(cell.c_str())));
            break;
        case 'b':
            // True only when the cell starts with a lowercase 't'; "True" gives false.
            sq_pushbool(v, !cell.empty() && cell[0] == 't' ? SQTrue : SQFalse);
            break;
        case 'h':
            sq_pushinteger(v, HexValue(cell));
            break;
        default:
            sq_pushstring(v, cell.data(), static_cast<SQInteger>(cell.size()));
            break;
    }
}

// Pushes the value of the current data row (the cells after its key).
void PushRowValue(HSQUIRRELVM v, CsvDocument& doc, const Header& h) {
    std::string cell;
    // Without a "key" row, every remaining cell of the row becomes a string element, however many
    // there are.
    if (h.names.empty()) {
        sq_newarray(v, 0);
        while (!doc.AtEndOfRow()) {
            doc.ReadString(cell);
            sq_pushstring(v, cell.data(), static_cast<SQInteger>(cell.size()));
            sq_arrayappend(v, -2);
        }
        return;
    }
    sq_newtable(v);
    // Exactly one cell is read per column name. A name with no type entry, as when there is no
    // "type" row, converts as string.
    for (std::size_t i = 0; i < h.names.size(); ++i) {
        doc.ReadString(cell);
        sq_pushstring(v, h.names[i].data(), static_cast<SQInteger>(h.names[i].size()));
        PushConverted(v, cell, i < h.types.size() ? h.types[i] : std::string());
        sq_rawset(v, -3);
    }
}

// Shared by the three loaders; `toArray` appends row values instead of setting them under keys.
SQInteger LoadCsv(HSQUIRRELVM v, bool toArray) {
    const SQObjectType want = toArray ? OT_ARRAY : OT_TABLE;
    // The target (argument 3) must match the loader. If it does not, the call returns false before
    // the path is read or the file is opened.
    if (sq_gettype(v, 3) != want) {
        sq_pushbool(v, SQFalse);
        return 1;
    }
    CsvDocument doc;
    const std::optional<std::string> path = PathArg(v, 2);
    // A bad path is a script error, not a false result.
    if (!path) return SQ_ERROR;
    if (!doc.Load(path->c_str())) {
        sq_pushbool(v, SQFalse);
        return 1;
    }
    Header h = ReadHeader(doc);
    // When both header kinds are present, their counts must match; either one alone is accepted.
    if (!h.names.empty() && !h.types.empty() && h.names.size() != h.types.size()) {
        sq_pushbool(v, SQFalse);
        return 1;
    }
    // Kept so that settop can drop each row's leftovers from the stack.
    const SQInteger top = sq_gettop(v);
    // The array loader empties its target first. The table loader only adds keys, overwriting any
    // that already exist.
    if (toArray) sq_arrayresize(v, 3, 0);
    if (!h.firstKey.empty()) {
        // The key kind is chosen once, from the first data row. If it is all digits, every later
        // key goes through CsvAtoi, so keys "7" and "07" set the same slot.
        bool intKeys = true;
        for (char c : h.firstKey) intKeys = intKeys && c >= '0' && c <= '9';
        std::string key = h.firstKey;
        for (;;) {
            // A data row whose first cell is empty is skipped in both modes.
            if (!key.empty()) {
                if (!toArray) {
                    if (intKeys) {
                        sq_pushinteger(v, CsvAtoi(key));
                    } else {
                        sq_pushstring(v, key.data(), static_cast<SQInteger>(key.size()));
                    }
                }
                PushRowValue(v, doc, h);
                if (toArray) {
                    // Both calls pop what this row pushed into the target at index 3.
                    sq_arrayappend(v, 3);
                } else {
                    sq_rawset(v, 3);
                }
            }
            // Runs for skipped rows too, so the stack returns to the same height each turn.
            sq_settop(v, top);
            if (!doc.NextRow()) break;
            doc.ReadString(key);
        }
    }
    // An empty document, or one with only header rows, still returns true.
    sq_pushbool(v, SQTrue);
    return 1;
}

SQInteger ScriptLoadCsvToTable(HSQUIRRELVM v) { return LoadCsv(v, false); }
SQInteger ScriptLoadCsvToArray(HSQUIRRELVM v) { return LoadCsv(v, true); }

// A cell as a quoted field: its quotes doubled, so the parser reads back exactly the text.
std::string Quoted(const std::string& text) {
    // Example: the text a"b becomes "a""b".
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// A cell's text: quoted when it holds a comma, a quote or a line break, unchanged otherwise. Only
// '#' cannot be written faithfully: it starts a comment wherever it stands.
std::string QuoteIfNeeded(std::string text) {
    // A comma, quote, CR or LF causes quoting, e.g. x,y becomes "x,y".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    return Quoted(text);
}

// Strings are quoted only when needed unless quote is false. Numbers and bools never are. Other
// types give an empty cell.
std::string ValueText(HSQUIRRELVM v, SQInteger idx, bool quote = true) {
    char buf[512];
    switch (sq_gettype(v, idx)) {
        case OT_BOOL: {
            SQBool b = SQFalse;
            sq_getbool(v, idx, &b);
            return b ? "true" : "false";
        }
        case OT_INTEGER: {
            SQInteger i = 0;
            sq_getinteger(v, idx, &i);
            std::snprintf(buf, sizeof buf, "%d", static_cast<int>(i));
            return buf;
        }
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v, idx, &f);
            // %f always gives six decimals, e.g. 1.5 becomes "1.500000".
            std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
            return buf;
        }
        case OT_STRING: {
            const SQChar* s = nullptr;
            sq_getstring(v, idx, &s);
            std::string text(s, static_cast<std::size_t>(sq_getsize(v, idx)));
            return quote ? QuoteIfNeeded(std::move(text)) : text;
        }
        default:
            return {};
    }
}

SQInteger ScriptSaveCsv(HSQUIRRELVM v) {
    // Argument 3 holds the rows and argument 4 may hold an array of column names. The text is
    // built in memory and written through the writer in a single Write followed by Commit.
    const SQObjectType dataType = sq_gettype(v, 3);
    if (dataType != OT_TABLE && dataType != OT_ARRAY) {
        sq_pushbool(v, SQFalse);
        return 1;
    }
    const std::optional<std::string> path = PathArg(v, 2);
    if (!path) return SQ_ERROR;
    ZQ4::AtomicFileWriter writer;
    if (!writer.Open(path->c_str())) {
        sq_pushbool(v, SQFalse);
        return 1;
    }
    const SQInteger top = sq_gettop(v);
    std::string out;
    std::vector<std::string> columns;
    // With column names, a header row is written: "key" and then each name, all quoted.
    if (sq_gettype(v, 4) == OT_ARRAY) {
        out += "\"key\"";
        sq_pushnull(v);
        while (SQ_SUCCEEDED(sq_next(v, 4))) {
            columns.push_back(ValueText(v, -1, false));
            out += "," + Quoted(columns.back());
            // sq_next pushed a key and a value; popping both leaves the iterator for the next
            // step.
            sq_pop(v, 2);
        }
        sq_settop(v, top);
        out += "\r\n";
    }
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, 3))) {
        // sq_next pushed the key and then the value above the iterator, so the value is on top.
        const SQInteger key = sq_gettop(v) - 1;
        const SQInteger value = key + 1;
        std::string line;
        const SQObjectType keyType = sq_gettype(v, key);
        const SQObjectType valueType = sq_gettype(v, value);
        // Without column names, only array values are written, as their elements. With column
        // names, only table values are written. Entries with other key or value types are skipped.
        bool write = (keyType == OT_INTEGER || keyType == OT_STRING) &&
                     valueType == (columns.empty() ? OT_ARRAY : OT_TABLE);
        if (write) {
            line = ValueText(v, key);
            if (columns.empty()) {
                sq_pushnull(v);
                while (SQ_SUCCEEDED(sq_next(v, value))) {
                    line += "," + ValueText(v, -1);
                    sq_pop(v, 2);
                }
                sq_poptop(v);
            } else {
                // Each column adds a comma even when the table lacks it, so with columns {name,hp}
                // the entry slime={hp=5} gives "slime,,5".
                for (const auto& name : columns) {
                    line += ",";
                    sq_pushstring(v, name.data(), static_cast<SQInteger>(name.size()));
                    if (SQ_SUCCEEDED(sq_rawget(v, value))) {
                        line += ValueText(v, -1);
                        sq_poptop(v);
                    }
                }
            }
            out += line + "\r\n";
        }
        // Drops anything above the value, then pops the key and value, leaving the outer iterator
        // for sq_next.
        sq_settop(v, value);
        sq_pop(v, 2);
    }
    sq_settop(v, top);
    // Nothing is written unless the whole text was built; the result is false if Write or Commit
    // fails.
    const bool ok = writer.Write(out.data(), static_cast<unsigned>(out.size())) && writer.Commit();
    sq_pushbool(v, ok ? SQTrue : SQFalse);
    return 1;
}

}  // namespace

void RegisterCsvFunctions(Sqrat::TableBase& table) {
    // The counts include the implicit this at index 1. They match the indexes the handlers read:
    // the path at 2, the data at 3, and SaveCSV's column list at 4. CreateCSV is a second name for
    // the table loader.
    table.SquirrelFunc("LoadCSVtoTable", ScriptLoadCsvToTable, 3);
    table.SquirrelFunc("CreateCSV", ScriptLoadCsvToTable, 3);
    table.SquirrelFunc("LoadCSVtoArray", ScriptLoadCsvToArray, 3);
    table.SquirrelFunc("SaveCSV", ScriptSaveCsv, 4);
}

}  // namespace Varnok
