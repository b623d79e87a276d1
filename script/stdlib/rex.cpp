// Regular expressions of the string library: parser to a node list, then a bounded matcher.
#include "script/stdlib/rex.h"

#include "script/stdlib/chartype.h"

#include <algorithm>

namespace sqstd {

namespace {

// Thrown anywhere in Parser and caught only in Compile; message points to a string literal that
// outlives the call.
struct RexError {
    const char* message;
};

// Builds the 256-byte set for a class escape letter; a negated letter inverts every byte, so \D
// also holds NUL and all bytes from 0x80. 'l' and 'u' have no negated form, and any other letter
// gives an empty set.
std::bitset<256> ClassOf(char c) {
    std::bitset<256> set;
    bool (*test)(unsigned char) = nullptr;
    bool negate = false;
    switch (c) {
        case 'a':
            test = IsAlpha;
            break;
        case 'A':
            test = IsAlpha;
            negate = true;
            break;
        case 'w':
            test = IsWord;
            break;
        case 'W':
            test = IsWord;
            negate = true;
            break;
        case 's':
            test = IsSpace;
            break;
        case 'S':
            test = IsSpace;
            negate = true;
            break;
        case 'd':
            test = IsDigit;
            break;
        case 'D':
            test = IsDigit;
            negate = true;
            break;
        case 'x':
            test = IsXDigit;
            break;
        case 'X':
            test = IsXDigit;
            negate = true;
            break;
        case 'c':
            test = IsCntrl;
            break;
        case 'C':
            test = IsCntrl;
            negate = true;
            break;
        case 'p':
            test = IsPunct;
            break;
        case 'P':
            test = IsPunct;
            negate = true;
            break;
        case 'l':
            test = IsLower;
            break;
        case 'u':
            test = IsUpper;
            break;
        default:
            return set;
    }
    // Comparing with negate acts as an exclusive or: the test result flipped when negate is set.
    for (int i = 0; i < 256; ++i) set[i] = test(static_cast<unsigned char>(i)) != negate;
    return set;
}

// Must list exactly the letters that ClassOf handles, or an escape would turn into an empty set.
bool IsClassLetter(char c) {
    switch (c) {
        case 'a':
        case 'A':
        case 'w':
        case 'W':
        case 's':
        case 'S':
        case 'd':
        case 'D':
        case 'x':
        case 'X':
        case 'c':
        case 'C':
        case 'p':
        case 'P':
        case 'l':
        case 'u':
            return true;
        default:
            return false;
    }
}

char EscapedChar(char c) {
    switch (c) {
        case 't':
            return '\t';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 'f':
            return '\f';
        case 'v':
            return '\v';
        default:
            return c;
    }
}

}  // namespace

class Rex::Parser {
public:
    Parser(Rex& rex, std::string_view p) : rex_(rex), p_(p) {}

    void ParseRoot() {
        captures_ = 1;  // 0 is the whole match
        // The empty pattern compiles but never matches.
        if (!p_.empty()) {
            // Anything left over, as in "a)" where ')' closes nothing, is refused.
            rex_.root_ = ParseList(0);
            if (!AtEnd()) throw RexError{"unexpected character"};
        }
        // One record per capturing group plus record 0; the empty pattern still gets one.
        rex_.captures_.assign(static_cast<size_t>(captures_), Capture{});
    }

private:
    // Nodes refer to each other by index, since the vector may move as it grows.
    int Add(Node n) {
        rex_.nodes_.push_back(n);
        return static_cast<int>(rex_.nodes_.size() - 1);
    }
    int AddSet(const std::bitset<256>& set) {
        Node n{Kind::Set};
        rex_.sets_.push_back(set);
        n.set = static_cast<int>(rex_.sets_.size() - 1);
        return Add(n);
    }
    int AddChar(char c) {
        Node n{Kind::Char};
        n.ch = static_cast<unsigned char>(c);
        return Add(n);
    }
    bool AtEnd() const { return pos_ >= p_.size(); }
    // Only valid when AtEnd is false; every caller checks first.
    char Peek() const { return p_[pos_]; }
    // A literal must be a printable ASCII character (no tab, newline or byte from 0x80).
    char Literal() {
        if (AtEnd() || !IsPrint(static_cast<unsigned char>(Peek()))) throw RexError{"letter expected"};
        return p_[pos_++];
    }

    // list: ['^'] sequence ['|' list]. After '^' an element must follow.
    int ParseList(int depth) {
        // depth grows only through groups, which pass depth + 1, so 129 nested parentheses are
        // refused.
        if (depth > kMaxNesting) throw RexError{"expression too complex"};
        int head;
        if (!AtEnd() && Peek() == '^') {
            ++pos_;
            head = Add(Node{Kind::Bol});
            // '^' heads the chain; a bare "^" fails with "letter expected" from ParseAtom.
            rex_.nodes_[head].next = ParseSequence(depth);
        } else {
            head = ParseSequence(depth);
        }
        if (!AtEnd() && Peek() == '|') {
            ++pos_;
            Node alt{Kind::Alt};
            alt.left = head;
            // The remaining branches nest to the right: "a|b|c" becomes Alt(a, Alt(b, c)).
            alt.right = ParseList(depth);
            return Add(alt);
        }
        return head;
    }

    // The first element is read whatever it is ('|', ')' and quantifiers there are literals);
    // the sequence ends at '|', ')', the end, or a '*' or '+' right after a quantifier (which
    // the caller then refuses).
    int ParseSequence(int depth) {
        int head = ParseElement(depth);
        int tail = head;
        while (!AtEnd()) {
            char c = Peek();
            // A '*' or '+' can stand here only after a quantifier was taken, as in "a*+"; the '+'
            // is then refused by ParseRoot or by the ')' check of the group.
            if (c == '|' || c == ')' || c == '*' || c == '+') break;
            int n = ParseElement(depth);
            rex_.nodes_[tail].next = n;
            tail = n;
        }
        return head;
    }

    int ParseElement(int depth) {
        int atom = ParseAtom(depth);
        // A quantifier binds only to the atom just read, so "ab*" repeats b alone.
        if (AtEnd()) return atom;
        uint32_t min, max;
        switch (Peek()) {
            case '*':
                min = 0;
                max = kUnbounded;
                ++pos_;
                break;
            case '+':
                min = 1;
                max = kUnbounded;
                ++pos_;
                break;
            case '?':
                min = 0;
                max = 1;
                ++pos_;
                break;
            case '{':
                ++pos_;
                // "{3}" gives min = max = 3 and "{2,}" min 2 with no limit; "{3,1}" is accepted
                // but can never reach its minimum, so it never matches.
                min = ParseNumber();
                if (!AtEnd() && Peek() == '}') {
                    max = min;
                } else if (!AtEnd() && Peek() == ',') {
                    ++pos_;
                    max = (!AtEnd() && IsDigit(static_cast<unsigned char>(Peek()))) ? ParseNumber() : kUnbounded;
                    if (AtEnd() || Peek() != '}') throw RexError{"expected paren"};
                } else {
                    throw RexError{", or } expected"};
                }
                ++pos_;
                break;
            default:
                return atom;
        }
        // The Repeat takes the atom's place in the sequence; the atom's own next stays -1.
        Node r{Kind::Repeat};
        r.left = atom;
        r.min = min;
        r.max = max;
        return Add(r);
    }

    int ParseAtom(int depth) {
        if (AtEnd()) throw RexError{"letter expected"};
        switch (Peek()) {
            case '(': {
                ++pos_;
                Node g{Kind::Group};
                // "(?" must go on with ':'; such a group keeps capture -1.
                if (!AtEnd() && Peek() == '?') {
                    ++pos_;
                    if (AtEnd() || Peek() != ':') throw RexError{"expected paren"};
                    ++pos_;
                } else {
                    // Numbers are handed out when '(' is read, before the content, so in "((a)b)"
                    // the outer group is 1 and the inner 2.
                    g.capture = captures_++;
                }
                g.left = ParseList(depth + 1);
                if (AtEnd() || Peek() != ')') throw RexError{"expected paren"};
                ++pos_;
                return Add(g);
            }
            case '[':
                ++pos_;
                return ParseClass();
            case '.':
                ++pos_;
                return Add(Node{Kind::Any});
            case '$':
                ++pos_;
                // '$' is an anchor wherever it appears, not only at the end.
                return Add(Node{Kind::Eol});
            case '\\': {
                ++pos_;
                // A pattern ending in a lone backslash compiles; that element never matches.
                if (AtEnd()) return AddSet(std::bitset<256>());
                char e = p_[pos_++];
                if (e == 'b') return Add(Node{Kind::WordBoundary});
                if (e == 'B') return Add(Node{Kind::NotWordBoundary});
                if (IsClassLetter(e)) return AddSet(ClassOf(e));
                // \t, \n, \r, \f and \v give control characters; the Literal check is bypassed, so
                // these are the only way to match them.
                return AddChar(EscapedChar(e));
            }
            default:
                return AddChar(Literal());
        }
    }

    // [abc], [^a-z\d]; inside a class \b is the letter b. A '-' after an item starts a range,
    // whose ends must be characters.
    int ParseClass() {
        std::bitset<256> set;
        bool negate = false;
        // '^' negates only right after '['.
        if (!AtEnd() && Peek() == '^') {
            negate = true;
            ++pos_;
        }
        // "[]" and "[^]" are refused, so ']' can never be the first member.
        if (!AtEnd() && Peek() == ']') throw RexError{"empty class"};
        for (;;) {
            if (AtEnd()) throw RexError{"unfinished range"};
            if (Peek() == ']') {
                ++pos_;
                break;
            }
            char lo;
            if (Peek() == '\\') {
                ++pos_;
                if (AtEnd()) throw RexError{"letter expected"};
                char e = p_[pos_++];
                if (IsClassLetter(e)) {
                    set |= ClassOf(e);
                    // A class escape cannot start a range: "[\d-z]" is refused.
                    if (!AtEnd() && Peek() == '-') throw RexError{"invalid range"};
                    continue;
                }
                lo = EscapedChar(e);
            } else {
                lo = Literal();
            }
            if (AtEnd() || Peek() != '-') {
                // No '-' follows, so lo is a single member.
                set[static_cast<unsigned char>(lo)] = true;
                continue;
            }
            ++pos_;
            // A trailing '-', as in "[a-]", is refused rather than taken literally.
            if (AtEnd() || Peek() == ']') throw RexError{"invalid range"};
            char hi;
            if (Peek() == '\\') {
                ++pos_;
                // A range end may be an escaped character such as "[\t-\r]" but not a class
                // letter.
                if (AtEnd() || IsClassLetter(Peek())) throw RexError{"invalid range"};
                hi = EscapedChar(p_[pos_++]);
            } else {
                hi = Literal();
            }
            auto lo_u = static_cast<unsigned char>(lo), hi_u = static_cast<unsigned char>(hi);
            if (lo_u > hi_u) throw RexError{"invalid range"};
            // "a-c" sets bytes 97 to 99; i is unsigned, so an end of 255 still stops the loop.
            for (unsigned i = lo_u; i <= hi_u; ++i) set[i] = true;
        }
        // Flipping covers all 256 bytes, NUL included, so [^a] also matches the implied NUL at the
        // end of the subject.
        if (negate) set.flip();
        return AddSet(set);
    }

    uint32_t ParseNumber() {
        if (AtEnd() || !IsDigit(static_cast<unsigned char>(Peek()))) throw RexError{"number expected"};
        uint32_t n = 0;
        while (!AtEnd() && IsDigit(static_cast<unsigned char>(Peek()))) {
            n = n * 10 + static_cast<uint32_t>(Peek() - '0');
            // Checked after each digit: 65535 passes, 65536 fails, and n never gets near uint32
            // overflow.
            if (n > kMaxCount) throw RexError{"overflow in numeric constant"};
            ++pos_;
        }
        return n;
    }

    Rex& rex_;
    std::string_view p_;
    size_t pos_ = 0;
    int captures_ = 0;
};

std::unique_ptr<Rex> Rex::Compile(std::string_view pattern, const char** error) {
    // The parser fills this object in place; on error unique_ptr frees what was built, and error
    // is left untouched on success.
    std::unique_ptr<Rex> rex(new Rex);
    try {
        Parser(*rex, pattern).ParseRoot();
    } catch (const RexError& e) {
        if (error) *error = e.message;
        return nullptr;
    }
    return rex;
}

struct Rex::State {
    State(const char* t, const char* b, const char* e)
        : text(t), bol(b), eol(e), budget(kStepBase + kStepsPerByte * static_cast<uint64_t>(e - t)) {}
    const char* text;  // capture offsets count from here
    const char* bol;   // where '^' matches
    const char* eol;   // the terminating NUL (never read: it is implied)
    uint64_t budget;
    uint64_t steps = 0;
    Meter* meter = nullptr;
    uint64_t unpaid = 0;  // steps not yet told to the meter
    int depth = 0;
    bool aborted = false;
    int nextgroup = 1;  // the group that records next in this attempt
    // Any position at or past eol reads as 0, the implied NUL.
    unsigned char At(const char* s) const { return s < eol ? static_cast<unsigned char>(*s) : 0; }
};

namespace {
// Caps nesting of Group, Alt and Repeat calls so stack use stays bounded.
constexpr int kMaxDepth = 2000;
}

const char* Rex::MatchSeq(State& st, int head, const char* s, const Follow* after) {
    for (int n = head; n >= 0; n = nodes_[n].next) {
        int next = nodes_[n].next;
        Follow f{next, after};
        // Each node's follower is the next node chained to the caller's follower; the last node
        // passes the caller's follower on, so a repetition can see past the end of its group.
        s = MatchNode(st, n, s, next >= 0 ? &f : after);
        if (!s) return nullptr;
    }
    return s;
}

const char* Rex::MatchNode(State& st, int index, const char* s, const Follow* after) {
    if (st.aborted) return nullptr;
    // Steps add up over every start position of one Search; once aborted, every pending call
    // returns null.
    if (++st.steps > st.budget || st.depth >= kMaxDepth) {
        st.aborted = true;
        return nullptr;
    }
    // Pays in batches of kPayEvery; what is left is settled by PayRest.
    if (st.meter && ++st.unpaid >= kPayEvery) {
        uint64_t due = st.unpaid;
        st.unpaid = 0;
        if (!st.meter->Pay(due)) {
            st.aborted = true;
            return nullptr;
        }
    }
    // A '.' or set matched at eol returns eol + 1, the only place past eol a match can reach.
    if (s > st.eol) return nullptr;  // past the NUL nothing matches
    const Node& n = nodes_[index];
    switch (n.kind) {
        case Kind::Char:
            return (s < st.eol && static_cast<unsigned char>(*s) == n.ch) ? s + 1 : nullptr;
        case Kind::Any:
            return s + 1;
        case Kind::Set:
            return sets_[n.set][st.At(s)] ? s + 1 : nullptr;
        case Kind::Bol:
            // bol is where the search began, not necessarily the start of the text.
            return s == st.bol ? s : nullptr;
        case Kind::Eol:
            return s == st.eol ? s : nullptr;
        case Kind::WordBoundary:
        case Kind::NotWordBoundary: {
            unsigned char here = st.At(s), next = s < st.eol ? st.At(s + 1) : 0;
            // In "ab cd", positions 0, 1 and 2 are boundaries: 0 as the start, 1 because a space
            // follows, 2 because a space is followed by 'c'. The previous byte is read only at
            // eol, and only past text.
            bool boundary = (s == st.bol && !IsSpace(here)) ||
                            (s == st.eol && s > st.text && !IsSpace(static_cast<unsigned char>(s[-1]))) ||
                            (IsSpace(here) != IsSpace(next));
            return (boundary == (n.kind == Kind::WordBoundary)) ? s : nullptr;
        }
        case Kind::Group: {
            // Only the group the attempt expects next records; after a group that matched,
            // the next expected is the one after it, whatever groups inside it recorded.
            bool record = n.capture >= 0 && n.capture == st.nextgroup;
            if (record) st.nextgroup++;
            int resume = st.nextgroup;
            ++st.depth;
            const char* r = MatchSeq(st, n.left, s, after);
            --st.depth;
            if (!r) {
                // Only a recording pass clears the record; a non-recording pass leaves older
                // records as they are.
                if (record) captures_[n.capture] = Capture{};
                return nullptr;
            }
            // In "((a))(b)" the outer group takes 1, the inner 2, then nextgroup returns to 2, so
            // the group holding b (number 3) is not recorded.
            st.nextgroup = resume;
            if (record) {
                captures_[n.capture] =
                    Capture{static_cast<int32_t>(s - st.text), static_cast<int32_t>(r - st.text)};
            }
            return r;
        }
        case Kind::Alt: {
            ++st.depth;
            // Branches get no follower, so "(a|ab)c" on "abc" takes 'a', then fails on 'c' against
            // 'b' without trying "ab".
            const char* r = MatchSeq(st, n.left, s, nullptr);
            if (!r) r = MatchSeq(st, n.right, s, nullptr);
            --st.depth;
            return r;
        }
        case Kind::Repeat: {
            ++st.depth;
            // A follower that may match nothing says nothing about where to stop.
            bool look = after && !(nodes_[after->node].kind == Kind::Repeat && nodes_[after->node].min == 0);
            uint32_t count = 0;
            const char* cur = s;
            while (count < n.max) {
                const char* t = MatchNode(st, n.left, cur, after);
                if (!t) break;
                if (t == cur) {
                    // It would match nothing again and again, up to the maximum.
                    count = std::max(count + 1, std::min(n.min, n.max));
                    break;
                }
                ++count;
                cur = t;
                // The follower is only probed, its result dropped: "a*a" on "aaa" stops a* after
                // one 'a' because the next 'a' matches there, so the match ends at offset 2.
                if (look && count >= n.min && MatchNode(st, after->node, cur, after->up)) break;
                // Ends the loop at the end of the subject even if the item could still match the
                // NUL.
                if (cur >= st.eol) break;
            }
            --st.depth;
            if (st.aborted) return nullptr;
            // The result is the position after the last item taken.
            return count >= n.min ? cur : nullptr;
        }
    }
    return nullptr;
}

bool Rex::Attempt(State& st, const char* at, const char** end) {
    // Group numbering restarts at each start position; records left by earlier failed starts are
    // not cleared.
    st.nextgroup = 1;
    const char* r = MatchSeq(st, root_, at, nullptr);
    if (!r) return false;
    // Record 0 is the whole match, as offsets from the start of the text.
    captures_[0] = Capture{static_cast<int32_t>(at - st.text), static_cast<int32_t>(r - st.text)};
    *end = r;
    return true;
}

bool Rex::PayRest(State& st) {
    // True when there is no meter or nothing is owed; otherwise the meter's last answer decides.
    return !st.meter || st.unpaid == 0 || st.meter->Pay(st.unpaid);
}

bool Rex::Match(std::string_view text, Meter* meter) {
    for (Capture& c : captures_) c = Capture{};
    if (root_ < 0) return false;
    // A default string_view has null data; the empty literal gives valid pointers for the
    // arithmetic below.
    if (!text.data()) text = std::string_view("", 0);
    State st{text.data(), text.data(), text.data() + text.size()};
    st.meter = meter;
    st.unpaid = captures_.size();  // the records cleared above: a step each, as groups can be many
    const char* end = nullptr;
    // A single attempt at the start; a match ending one past the text, through '.', does not count
    // since end must equal eol.
    bool matched = Attempt(st, st.bol, &end) && end == st.eol;
    // PayRest runs first, so the rest is paid whatever the outcome, and a refused payment turns a
    // match into a failure.
    return PayRest(st) && matched;
}

bool Rex::Search(std::string_view text, size_t from, Capture* whole, Meter* meter) {
    for (Capture& c : captures_) c = Capture{};
    // from equal to the size passes here but the loop below never runs, so nothing is found.
    if (root_ < 0 || from > text.size()) return false;
    if (!text.data()) text = std::string_view("", 0);
    State st{text.data(), text.data() + from, text.data() + text.size()};
    st.meter = meter;
    st.unpaid = captures_.size();  // the records cleared above: a step each, as groups can be many
    // A pattern that starts with '^' can only match where the search starts.
    bool anchored = nodes_[root_].kind == Kind::Bol;
    bool found = false;
    for (const char* at = st.bol; at < st.eol; ++at) {
        const char* end = nullptr;
        if (Attempt(st, at, &end)) {
            // end may be one past the text when the match took the implied NUL.
            if (whole) *whole = captures_[0];
            found = true;
            break;
        }
        // An abort ends the search, since the step budget covers all start positions.
        if (st.aborted || anchored) break;
    }
    return PayRest(st) && found;
}

}  // namespace sqstd
