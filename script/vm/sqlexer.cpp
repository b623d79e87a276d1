// Lexer.
#include "sqlexer.h"

#include <cctype>
#include <cstdio>
#include <unordered_map>

namespace {
// Maps spellings to keyword tokens. ReadId looks up identifiers in it, and TokenName searches it
// in reverse. As a function-local static it is built once, on first use.
const std::unordered_map<std::string, SQInteger>& Keywords() {
    static const std::unordered_map<std::string, SQInteger> k = {{"while", TK_WHILE},
                                                                 {"do", TK_DO},
                                                                 {"if", TK_IF},
                                                                 {"else", TK_ELSE},
                                                                 {"break", TK_BREAK},
                                                                 {"continue", TK_CONTINUE},
                                                                 {"return", TK_RETURN},
                                                                 {"null", TK_NULL},
                                                                 {"function", TK_FUNCTION},
                                                                 {"local", TK_LOCAL},
                                                                 {"for", TK_FOR},
                                                                 {"foreach", TK_FOREACH},
                                                                 {"in", TK_IN},
                                                                 {"typeof", TK_TYPEOF},
                                                                 {"base", TK_BASE},
                                                                 {"delete", TK_DELETE},
                                                                 {"try", TK_TRY},
                                                                 {"catch", TK_CATCH},
                                                                 {"throw", TK_THROW},
                                                                 {"clone", TK_CLONE},
                                                                 {"yield", TK_YIELD},
                                                                 {"resume", TK_RESUME},
                                                                 {"switch", TK_SWITCH},
                                                                 {"case", TK_CASE},
                                                                 {"default", TK_DEFAULT},
                                                                 {"this", TK_THIS},
                                                                 {"class", TK_CLASS},
                                                                 {"extends", TK_EXTENDS},
                                                                 {"constructor", TK_CONSTRUCTOR},
                                                                 {"instanceof", TK_INSTANCEOF},
                                                                 {"true", TK_TRUE},
                                                                 {"false", TK_FALSE},
                                                                 {"static", TK_STATIC},
                                                                 {"enum", TK_ENUM},
                                                                 {"const", TK_CONST}};
    return k;
}
}  // namespace

// Primes the one-character lookahead, so the first Lex call already finds the first source
// character in _currdata.
SQLexer::SQLexer(SQLEXREADFUNC rd, SQUserPointer up) : _readf(rd), _up(up) {
    Next();
}

// Pulls one character from the reader. A return of 0 means end of input and leaves _currdata at 0,
// the stop value every scanning loop checks. Values above MAX_CHAR throw. Each real character
// advances _currentcolumn, which Lex resets to 0 after a newline.
void SQLexer::Next() {
    SQInteger t = _readf(_up);
    if (t > MAX_CHAR) Error("Invalid character");
    if (t != 0) {
        _currdata = t;
        _currentcolumn++;
        return;
    }
    _currdata = 0;  // end of input
}

// Named multi-character tokens are checked first, then keywords by a linear search. Any other code
// is written as one character into buf, which needs room for two chars. The pointer returned is
// either a static string or buf itself.
const char* SQLexer::TokenName(SQInteger tok, char* buf) {
    switch (tok) {
        case TK_IDENTIFIER:
            return "IDENTIFIER";
        case TK_STRING_LITERAL:
            return "STRING_LITERAL";
        case TK_INTEGER:
            return "INTEGER";
        case TK_FLOAT:
            return "FLOAT";
        case TK_DOUBLE_COLON:
            return "::";
        case TK_VARPARAMS:
            return "...";
        case TK_ATTR_OPEN:
            return "</";
        case TK_ATTR_CLOSE:
            return "/>";
        case TK_NEWSLOT:
            return "<-";
        case TK_EQ:
            return "==";
        case TK_NE:
            return "!=";
        case TK_LE:
            return "<=";
        case TK_GE:
            return ">=";
        case TK_AND:
            return "&&";
        case TK_OR:
            return "||";
        default:
            break;
    }
    for (auto& kv : Keywords())
        if (kv.second == tok) return kv.first.c_str();
    buf[0] = (char)tok;
    buf[1] = 0;
    return buf;
}

void SQLexer::LexBlockComment() {
    for (;;) {
        switch (_currdata) {
            case '*':
                Next();
                if (_currdata == '/') {
                    Next();
                    return;
                }
                continue;
            case '\n':
                _currentline++;
                _newlinebefore = true;
                Next();
                continue;
            // Error never returns, so this case cannot fall into default.
            case 0:
                Error("missing \"*/\" in comment");
            default:
                Next();
        }
    }
}

// Stops on the newline without consuming it, leaving Lex to count the line and set _newlinebefore.
void SQLexer::LexLineComment() {
    while (_currdata != '\n' && _currdata != 0) Next();
}

// Stores the token in _curtoken and keeps the previous one in _prevtoken. Single characters come
// back as their own code, 0 means end of input, and longer tokens use TK values. Payloads go to
// _svalue, _nvalue or _fvalue. Operators are matched by peeking one character at a time and taking
// the longest match.
SQInteger SQLexer::Lex() {
    _prevtoken = _curtoken;
    _newlinebefore = false;
    for (;;) {
        // Reset on every skipped blank or comment, so it ends on the line where the token itself
        // starts.
        _tokenline = _currentline;
        switch (_currdata) {
            case 0:
                return _curtoken = 0;
            case '\t':
            case '\r':
            case ' ':
                Next();
                continue;
            case '\n':
                _currentline++;
                _newlinebefore = true;
                _currentcolumn = 0;
                Next();
                continue;
            // '#' opens a line comment just as "//" does.
            case '#':
                LexLineComment();
                continue;
            case '/':
                Next();
                if (_currdata == '*') {
                    Next();
                    LexBlockComment();
                    continue;
                }
                if (_currdata == '/') {
                    LexLineComment();
                    continue;
                }
                if (_currdata == '=') {
                    Next();
                    return _curtoken = TK_DIVEQ;
                }
                if (_currdata == '>') {
                    Next();
                    return _curtoken = TK_ATTR_CLOSE;
                }
                return _curtoken = '/';
            case '=':
                Next();
                if (_currdata == '=') {
                    Next();
                    return _curtoken = TK_EQ;
                }
                return _curtoken = '=';
            // "<=>" gives TK_3WAYSCMP, "<=" TK_LE, "<-" TK_NEWSLOT, "<<" TK_SHIFTL, "</"
            // TK_ATTR_OPEN, and a lone '<' itself.
            case '<':
                Next();
                if (_currdata == '=') {
                    Next();
                    if (_currdata == '>') {
                        Next();
                        return _curtoken = TK_3WAYSCMP;
                    }
                    return _curtoken = TK_LE;
                }
                if (_currdata == '-') {
                    Next();
                    return _curtoken = TK_NEWSLOT;
                }
                if (_currdata == '<') {
                    Next();
                    return _curtoken = TK_SHIFTL;
                }
                if (_currdata == '/') {
                    Next();
                    return _curtoken = TK_ATTR_OPEN;
                }
                return _curtoken = '<';
            // ">>>" gives TK_USHIFTR, ">>" TK_SHIFTR, ">=" TK_GE, and a lone '>' itself.
            case '>':
                Next();
                if (_currdata == '=') {
                    Next();
                    return _curtoken = TK_GE;
                }
                if (_currdata == '>') {
                    Next();
                    if (_currdata == '>') {
                        Next();
                        return _curtoken = TK_USHIFTR;
                    }
                    return _curtoken = TK_SHIFTR;
                }
                return _curtoken = '>';
            case '!':
                Next();
                if (_currdata == '=') {
                    Next();
                    return _curtoken = TK_NE;
                }
                return _curtoken = '!';
            // '@' starts a verbatim string only when a double quote follows at once. Otherwise it
            // is returned as a token of its own.
            case '@': {
                Next();
                if (_currdata != '"') return _curtoken = '@';
                ReadString('"', true);
                return _curtoken = TK_STRING_LITERAL;
            }
            case '"':
                ReadString('"', false);
                return _curtoken = TK_STRING_LITERAL;
            // A character constant such as 'a' yields TK_INTEGER, with the character's value in
            // _nvalue rather than a string.
            case '\'':
                ReadString('\'', false);
                return _curtoken = TK_INTEGER;
            case '{':
            case '}':
            case '(':
            case ')':
            case '[':
            case ']':
            case ';':
            case ',':
            case '?':
            case '^':
            case '~': {
                SQInteger r = _currdata;
                Next();
                return _curtoken = r;
            }
            // One dot is '.', three are TK_VARPARAMS, and exactly two throw.
            case '.':
                Next();
                if (_currdata != '.') return _curtoken = '.';
                Next();
                if (_currdata != '.') Error("invalid token '..'");
                Next();
                return _curtoken = TK_VARPARAMS;
            case '&':
                Next();
                if (_currdata == '&') {
                    Next();
                    return _curtoken = TK_AND;
                }
                return _curtoken = '&';
            case '|':
                Next();
                if (_currdata == '|') {
                    Next();
                    return _curtoken = TK_OR;
                }
                return _curtoken = '|';
            case ':':
                Next();
                if (_currdata == ':') {
                    Next();
                    return _curtoken = TK_DOUBLE_COLON;
                }
                return _curtoken = ':';
            case '*':
                Next();
                if (_currdata == '=') {
                    Next();
                    return _curtoken = TK_MULEQ;
                }
                return _curtoken = '*';
            case '%':
                Next();
                if (_currdata == '=') {
                    Next();
                    return _curtoken = TK_MODEQ;
                }
                return _curtoken = '%';
            case '-':
                Next();
                if (_currdata == '=') {
                    Next();
                    return _curtoken = TK_MINUSEQ;
                }
                if (_currdata == '-') {
                    Next();
                    return _curtoken = TK_MINUSMINUS;
                }
                return _curtoken = '-';
            case '+':
                Next();
                if (_currdata == '=') {
                    Next();
                    return _curtoken = TK_PLUSEQ;
                }
                if (_currdata == '+') {
                    Next();
                    return _curtoken = TK_PLUSPLUS;
                }
                return _curtoken = '+';
            default:
                // ReadNumber sets _curtoken itself, to TK_INTEGER or TK_FLOAT.
                if (isdigit((int)_currdata)) {
                    ReadNumber();
                    return _curtoken;
                }
                if (isalpha((int)_currdata) || _currdata == '_') return _curtoken = ReadId();
                // Remaining non-control characters, such as '$', come back as single-character
                // tokens.
                if (iscntrl((int)_currdata)) Error("unexpected character(control)");
                {
                    SQInteger c = _currdata;
                    Next();
                    return _curtoken = c;
                }
        }
    }
}

// The caller guarantees the first character is a letter or underscore. The text stays in _svalue
// even when it matches a keyword, whose token is then returned instead of TK_IDENTIFIER.
SQInteger SQLexer::ReadId() {
    _svalue.clear();
    do {
        AddChar(_currdata);
        Next();
    } while (isalnum((int)_currdata) || _currdata == '_');
    auto it = Keywords().find(_svalue);
    if (it != Keywords().end()) return it->second;
    return TK_IDENTIFIER;
}

// Entered with _currdata on the opening delimiter and leaves it just past the closing one, with
// the unescaped text in _svalue. Verbatim strings keep backslashes as written and may span lines,
// while ordinary ones throw on a raw newline.
void SQLexer::ReadString(SQInteger delim, bool verbatim) {
    _svalue.clear();
    Next();
    if (_currdata == 0) Error("unfinished string");
    for (;;) {
        while (_currdata != delim) {
            switch (_currdata) {
                case 0:
                    Error("unfinished string");
                case '\n':
                    if (!verbatim) Error("newline in a constant");
                    AddChar(_currdata);
                    Next();
                    _currentline++;
                    break;
                case '\\':
                    if (verbatim) {
                        AddChar('\\');
                        Next();
                    } else {
                        Next();
                        switch (_currdata) {
                            case 'x': {
                                Next();
                                if (!isxdigit((int)_currdata)) Error("hexadecimal number expected");
                                SQInteger n = 0;
                                // Reads one to four hex digits and keeps the low byte: \x41 gives
                                // 65, \x1234 gives 0x34, and in \x12345 the fifth digit stays an
                                // ordinary character.
                                for (int i = 0; i < 4 && isxdigit((int)_currdata); i++) {
                                    n = n * 16 + (isdigit((int)_currdata)
                                                      ? _currdata - '0'
                                                      : (toupper((int)_currdata) - 'A' + 10));
                                    Next();
                                }
                                AddChar(n & 0xFF);
                                break;
                            }
                            case 't':
                                AddChar('\t');
                                Next();
                                break;
                            case 'a':
                                AddChar('\a');
                                Next();
                                break;
                            case 'b':
                                AddChar('\b');
                                Next();
                                break;
                            case 'n':
                                AddChar('\n');
                                Next();
                                break;
                            case 'r':
                                AddChar('\r');
                                Next();
                                break;
                            case 'v':
                                AddChar('\v');
                                Next();
                                break;
                            case 'f':
                                AddChar('\f');
                                Next();
                                break;
                            case '0':
                                AddChar('\0');
                                Next();
                                break;
                            case '\\':
                                AddChar('\\');
                                Next();
                                break;
                            case '"':
                                AddChar('"');
                                Next();
                                break;
                            case '\'':
                                AddChar('\'');
                                Next();
                                break;
                            default:
                                Error("unrecognised escaper char");
                        }
                    }
                    break;
                default:
                    AddChar(_currdata);
                    Next();
            }
        }
        Next();
        // After the closing quote, a verbatim string checks for a second quote, so @"a""b" yields
        // a"b and scanning goes on.
        if (verbatim && _currdata == '"') {  // "" inside a verbatim string is one quote
            AddChar('"');
            Next();
            continue;
        }
        break;
    }
    // A single-quoted constant must hold exactly one character after escapes, so '' and 'ab' both
    // throw.
    if (delim == '\'') {
        if (_svalue.empty()) Error("empty constant");
        if (_svalue.size() > 1) Error("constant too long");
        // Goes through signed char, so a byte above 127 becomes negative: '\xFF' gives -1.
        _nvalue = (SQInteger)(signed char)_svalue[0];
    }
}

// A leading 0 selects hex after x or X, and octal before a digit 0 to 7. A lone 0, or 0 before 8
// or 9, falls into the decimal loop, which also gathers a fraction and an exponent.
void SQLexer::ReadNumber() {
    enum { INT, FLOAT, HEX, OCTAL, SCI } type = INT;
    std::string s;
    SQInteger first = _currdata;
    if (first == '0') {
        s.push_back('0');
        Next();
        if (toupper((int)_currdata) == 'X') {
            Next();
            type = HEX;
            s.clear();
            while (isxdigit((int)_currdata)) {
                s.push_back((char)_currdata);
                Next();
            }
            // "0x" with no digits is 0
            if (s.size() > 8) Error("too many digits for an Hex number");
        } else if (_currdata >= '0' && _currdata <= '7') {
            type = OCTAL;
            while (isdigit((int)_currdata)) {
                // A digit 8 or 9 later in an octal run, as in 078, throws.
                if (_currdata > '7') Error("invalid octal number");
                s.push_back((char)_currdata);
                Next();
            }
        }
    }
    if (type == INT) {
        // A dot turns INT into FLOAT, and an e turns INT or FLOAT into SCI. A second dot, a second
        // e, or a dot after the e all throw. For example, 12.5e-3 collects 1, 2, '.', 5, then e,
        // the sign and the checked digit 3, giving s = "12.5e-3".
        while (isdigit((int)_currdata) || _currdata == '.' || toupper((int)_currdata) == 'E') {
            if (_currdata == '.') {
                if (type == FLOAT || type == SCI) Error("invalid numeric format");
                type = FLOAT;
            }
            if (toupper((int)_currdata) == 'E') {
                if (type == SCI) Error("invalid numeric format");
                type = SCI;
                s.push_back((char)_currdata);
                Next();
                if (_currdata == '+' || _currdata == '-') {
                    s.push_back((char)_currdata);
                    Next();
                }
                // Only checks that a digit follows; the push below stores that digit.
                if (!isdigit((int)_currdata)) Error("exponent expected");
            }
            s.push_back((char)_currdata);
            Next();
        }
    }
    // A letter right after a number starts the next token ("0x1G" is 0x1 then G); a zero followed
    // by 8 or 9 was read above as a decimal number.
    switch (type) {
        case FLOAT:
        case SCI:
            _fvalue = (SQFloat)strtod(s.c_str(), nullptr);
            _curtoken = TK_FLOAT;
            return;
        case HEX:
            // Integer forms are parsed as unsigned and narrowed through uint32_t, so only the low
            // 32 bits of the parsed value reach _nvalue.
            _nvalue = (SQInteger)(uint32_t)strtoull(s.c_str(), nullptr, 16);
            break;
        case OCTAL:
            _nvalue = (SQInteger)(uint32_t)strtoull(s.c_str(), nullptr, 8);
            break;
        default:
            _nvalue = (SQInteger)(uint32_t)strtoull(s.c_str(), nullptr, 10);
    }
    _curtoken = TK_INTEGER;
}
