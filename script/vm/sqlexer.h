// Lexer: turns source bytes into tokens, tracking lines, columns and newlines between tokens.
#pragma once

#include <string>

#include "sqobject.h"

// Token codes start at 258, above every single-byte character code, so Lex can return plain
// characters as their own codes without clashing.
enum SQToken {
    TK_IDENTIFIER = 258,
    TK_STRING_LITERAL,
    TK_INTEGER,
    TK_FLOAT,
    TK_BASE,
    TK_DELETE,
    TK_EQ,
    TK_NE,
    TK_LE,
    TK_GE,
    TK_SWITCH,
    TK_ARROW,
    TK_AND,
    TK_OR,
    TK_IF,
    TK_ELSE,
    TK_WHILE,
    TK_BREAK,
    TK_FOR,
    TK_DO,
    TK_NULL,
    TK_FOREACH,
    TK_IN,
    TK_NEWSLOT,
    TK_MODULO,
    TK_LOCAL,
    TK_CLONE,
    TK_FUNCTION,
    TK_RETURN,
    TK_TYPEOF,
    TK_UMINUS,
    TK_PLUSEQ,
    TK_MINUSEQ,
    TK_CONTINUE,
    TK_YIELD,
    TK_TRY,
    TK_CATCH,
    TK_THROW,
    TK_SHIFTL,
    TK_SHIFTR,
    TK_RESUME,
    TK_DOUBLE_COLON,
    TK_CASE,
    TK_DEFAULT,
    TK_THIS,
    TK_PLUSPLUS,
    TK_MINUSMINUS,
    TK_3WAYSCMP,
    TK_USHIFTR,
    TK_CLASS,
    TK_EXTENDS,
    TK_CONSTRUCTOR,
    TK_INSTANCEOF,
    TK_VARPARAMS,
    TK_TRUE,
    TK_FALSE,
    TK_MULEQ,
    TK_DIVEQ,
    TK_MODEQ,
    TK_ATTR_OPEN,
    TK_ATTR_CLOSE,
    TK_STATIC,
    TK_ENUM,
    TK_CONST
};

struct SQLexError {
    std::string msg;
};

class SQLexer {
public:
    SQLexer(SQLEXREADFUNC rd, SQUserPointer up);
    SQInteger Lex();
    static const char* TokenName(SQInteger tok, char* buf);

    SQInteger _curtoken = 0;
    SQInteger _prevtoken = 0;
    bool _newlinebefore = false;  // a newline separates _curtoken from the token before it
    SQInteger _currentline = 1;
    SQInteger _currentcolumn = 0;
    // The line on which _curtoken begins. _currentline may already be past it when the token is
    // followed by newlines.
    SQInteger _tokenline = 1;
    // Text of the last identifier or string literal. _nvalue holds integers and character
    // constants, and _fvalue holds floats.
    std::string _svalue;
    SQInteger _nvalue = 0;
    SQFloat _fvalue = 0;

private:
    // Every lexing error leaves by throwing SQLexError with the message.
    [[noreturn]] void Error(const char* m) { throw SQLexError{m}; }
    void Next();
    void ReadString(SQInteger delim, bool verbatim);
    void ReadNumber();
    SQInteger ReadId();
    void LexBlockComment();
    void LexLineComment();
    // Stores the character narrowed to char and returns it unchanged.
    SQInteger AddChar(SQInteger c) {
        _svalue.push_back((char)c);
        return c;
    }

    SQLEXREADFUNC _readf;
    SQUserPointer _up;
    // One-character lookahead filled by Next; 0 marks end of input.
    SQInteger _currdata = 0;
};
