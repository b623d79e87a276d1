// The text layer of the pixel-shader assembly translator (see detail/ps_asm_text.h).
#include "platform/gfx/detail/ps_asm_text.h"

#include <string>
#include <utility>

#include "platform/gfx/ps_asm.h"

namespace gfx::detail {

namespace {

// Tokens one text may push through #define expansion: bodies that expand to nothing could
// otherwise cost exponential work without ever growing a line.
constexpr int kExpansionBudget = 200000;
// Define refuses a new name once 256 are stored, but a name already stored can still be redefined
// at that limit.
constexpr std::size_t kMaxMacros = 256;

// A newline is not counted as space, so Trim never reaches across a line break; lines are split on
// '\n' separately.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The result views the same characters as s, so it is valid only while s's storage lives.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Comments become one space each (a block comment keeps its newlines, so line numbers hold).
bool StripComments(std::string_view text, std::string* out, AsmRefusal* refusal) {
    // The output is never longer than the input, because a comment of at least one character
    // becomes one space plus only the newlines it held.
    out->reserve(text.size());
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\n') ++line;
        // A ';' or '//' comment runs up to the newline but does not consume it, so the newline is
        // copied on the next step and counted there; "mov r0, v0 ; x\n" becomes "mov r0, v0  \n".
        if (ch == ';' || (ch == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            out->push_back(' ');
        } else if (ch == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const int start = line;
            std::size_t j = i + 2;
            while (j + 1 < text.size() && !(text[j] == '*' && text[j + 1] == '/')) {
                if (text[j] == '\n') {
                    ++line;
                    out->push_back('\n');
                }
                ++j;
            }
            if (j + 1 >= text.size()) {
                *refusal = {start, "comment /* is not closed"};
                return false;
            }
            out->push_back(' ');
            i = j + 1;
        } else {
            out->push_back(ch);
        }
    }
    return true;
}

// Object-like macros are kept as name/body pairs in a vector with linear lookup; names are matched
// case-sensitively, because statements are lowercased only after expansion.
class Macros {
public:
    // The pointer points into list_, so it is invalidated by a later Define that grows the list or
    // by Undefine.
    const std::string* Find(std::string_view name) const {
        for (const auto& m : list_)
            if (m.first == name) return &m.second;
        return nullptr;
    }
    bool Define(std::string_view name, std::string_view body) {
        for (auto& m : list_)
            if (m.first == name) {
                m.second = std::string(body);
                return true;
            }
        if (list_.size() >= kMaxMacros) return false;
        list_.emplace_back(std::string(name), std::string(body));
        return true;
    }
    // Undefining a name that is not defined does nothing.
    void Undefine(std::string_view name) {
        for (std::size_t i = 0; i < list_.size(); ++i)
            if (list_[i].first == name) {
                list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }

    // Appends text with every macro name replaced (names being expanded are left as they are,
    // as the C preprocessor does). False when the line or the budget runs out.
    bool Expand(std::string_view text, std::string* out, int* budget) {
        std::size_t i = 0;
        while (i < text.size()) {
            // Every character step costs one unit, including steps inside nested bodies. The
            // caller passes one budget for the whole text, so total expansion work is bounded by
            // 200000 steps even when bodies expand to nothing.
            if (--*budget < 0 || out->size() > kPsAsmMaxLineBytes) return false;
            const char ch = text[i];
            if (IsIdentStart(ch)) {
                std::size_t j = i;
                while (j < text.size() && IsIdentChar(text[j])) ++j;
                const std::string_view name = text.substr(i, j - i);
                const std::string* body = Find(name);
                bool active = false;
                // active_ holds the names currently being expanded; such a name is copied as it
                // stands, which stops self-recursion: with "#define a a b", "a" becomes " a b ".
                for (const auto& a : active_) active = active || a == name;
                if (body && !active) {
                    active_.push_back(name);
                    // Bodies are separate tokens, as in the C preprocessor.
                    out->push_back(' ');
                    // Recursion depth is bounded by the number of stored macros, since each name
                    // can be on active_ only once.
                    const bool ok = Expand(*body, out, budget);
                    out->push_back(' ');
                    active_.pop_back();
                    if (!ok) return false;
                } else {
                    out->append(name);
                }
                i = j;
            } else if (IsDigit(ch) || (ch == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))) {
                // A number with its suffixes ("1.5e-3f") is one token: no macro inside it.
                std::size_t j = i + 1;
                // After the first digit, identifier characters, dots, and a sign right after e or
                // E stay in the token, so "1.5e-3f" and "0x1f" are copied whole.
                while (j < text.size() &&
                       (IsIdentChar(text[j]) || text[j] == '.' ||
                        ((text[j] == '+' || text[j] == '-') && (text[j - 1] == 'e' || text[j - 1] == 'E'))))
                    ++j;
                out->append(text.substr(i, j - i));
                i = j;
            } else {
                out->push_back(ch);
                ++i;
            }
        }
        // The check inside the loop runs before each step, so this one catches an overrun made by
        // the last token appended.
        return out->size() <= kPsAsmMaxLineBytes;
    }

private:
    std::vector<std::pair<std::string, std::string>> list_;
    std::vector<std::string_view> active_;
};

// A directive line (after its '#'). False with the refusal for the ones the layer does not take.
bool Directive(std::string_view rest, int line, Macros& macros, AsmRefusal* refusal) {
    rest = Trim(rest);
    std::size_t n = 0;
    while (n < rest.size() && IsIdentChar(rest[n])) ++n;
    std::string name(rest.substr(0, n));
    // Directive names are lowercased, so "#DEFINE" is taken like "#define"; macro names themselves
    // keep their case.
    for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    rest.remove_prefix(n);
    // A lone '#' is accepted; "# 5" gives an empty name with text after it and falls through to
    // the unsupported-directive refusal.
    if (name.empty() && Trim(rest).empty()) return true;  // the null directive
    if (name == "line" || name == "pragma") return true;
    if (name == "define" || name == "undef") {
        rest = Trim(rest);
        std::size_t m = 0;
        while (m < rest.size() && IsIdentChar(rest[m])) ++m;
        const std::string_view macro = rest.substr(0, m);
        // A name starting with a digit, such as "#define 1x", is refused here.
        if (macro.empty() || !IsIdentStart(macro[0])) {
            *refusal = {line, "#" + name + " needs a name"};
            return false;
        }
        rest.remove_prefix(m);
        if (name == "undef") {
            macros.Undefine(macro);
            return true;
        }
        // Only a '(' directly after the name means arguments; "#define f (1)" defines f with the
        // body "(1)".
        if (!rest.empty() && rest[0] == '(') {
            *refusal = {line, "macros with arguments are not supported"};
            return false;
        }
        if (!rest.empty() && !IsSpace(rest[0])) {
            *refusal = {line, "#define " + QuoteAsm(macro) + " needs a space after the name"};
            return false;
        }
        // The body is trimmed and may be empty, in which case the name expands to two spaces.
        if (!macros.Define(macro, Trim(rest))) {
            *refusal = {line, "more than 256 #define names"};
            return false;
        }
        return true;
    }
    if (name == "include") {
        *refusal = {line, "#include is not supported"};
        return false;
    }
    *refusal = {line, "directive #" + QuoteAsm(name) + " is not supported"};
    return false;
}

}  // namespace

// At most 24 characters are shown, with any byte outside printable ASCII as '?' and "..." added
// when the token is longer, so a cause stays one printable line.
std::string QuoteAsm(std::string_view token) {
    std::string out = "\"";
    for (std::size_t i = 0; i < token.size() && i < 24; ++i)
        out.push_back(token[i] >= 0x20 && token[i] < 0x7F ? token[i] : '?');
    if (token.size() > 24) out += "...";
    out.push_back('"');
    return out;
}

// On refusal, lines may already hold statements from earlier lines, since it is cleared only here.
bool PreprocessAsm(std::string_view text, std::vector<AsmLine>* lines, AsmRefusal* refusal) {
    lines->clear();
    // The text ends at its first NUL, as a C string would.
    text = text.substr(0, text.find('\0'));
    // The size limit is checked after the text is cut at its first NUL.
    if (text.size() > kPsAsmMaxTextBytes) {
        *refusal = {0, "text longer than 65536 bytes"};
        return false;
    }
    std::string plain;
    if (!StripComments(text, &plain, refusal)) return false;

    Macros macros;
    int budget = kExpansionBudget;
    std::string_view rest = plain;
    int number = 0;
    while (!rest.empty()) {
        // One logical line: physical lines joined where a '\' ends one.
        const int first = ++number;
        std::string logical;
        for (;;) {
            const std::size_t end = rest.find('\n');
            std::string_view physical = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            const std::string_view trimmed = Trim(physical);
            // A trailing '\' still counts when spaces follow it, but on the last physical line it
            // is not a continuation and stays in the text.
            const bool continued = !trimmed.empty() && trimmed.back() == '\\' && !rest.empty();
            if (continued) physical = trimmed.substr(0, trimmed.size() - 1);
            if (logical.size() + physical.size() > kPsAsmMaxLineBytes) {
                *refusal = {first, "line longer than 4096 bytes"};
                return false;
            }
            logical.append(physical);
            if (!continued) break;
            ++number;
            // The space keeps tokens of joined lines apart: "mov r0,\" followed by "v0" becomes
            // "mov r0, v0".
            logical.push_back(' ');
        }
        const std::string_view line = Trim(logical);
        if (line.empty()) continue;
        // A directive is recognised only when '#' is the first non-blank character of the logical
        // line, and it is not macro-expanded.
        if (line[0] == '#') {
            if (!Directive(line.substr(1), first, macros, refusal)) return false;
            continue;
        }
        std::string expanded;
        if (!macros.Expand(line, &expanded, &budget)) {
            *refusal = {first, budget < 0 ? "#define expansion too large" : "line longer than 4096 bytes"};
            return false;
        }
        for (char& ch : expanded) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        const std::string_view statement = Trim(expanded);
        // A line whose expansion is only spaces yields no statement.
        if (!statement.empty()) lines->push_back({first, std::string(statement)});
    }
    return true;
}

}  // namespace gfx::detail
