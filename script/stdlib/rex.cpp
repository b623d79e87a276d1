// Regular expressions of the string library: parser to a node tree, then a bounded matcher.
#include "script/stdlib/rex.h"

#include "script/stdlib/chartype.h"

namespace sqstd {

namespace {

struct RexError {
    const char* message;
};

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
    for (int i = 0; i < 256; ++i) set[i] = test(static_cast<unsigned char>(i)) != negate;
    return set;
}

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
        Node root{Kind::Group};
        root.capture = captures_++;
        root.branches = ParseAlternatives(0);
        if (pos_ < p_.size()) throw RexError{"unexpected character"};
        rex_.root_ = Add(std::move(root));
        rex_.captures_.assign(captures_, Capture{});
    }

private:
    int Add(Node n) {
        rex_.nodes_.push_back(std::move(n));
        return static_cast<int>(rex_.nodes_.size() - 1);
    }
    int AddSet(const std::bitset<256>& set) {
        Node n{Kind::Set};
        rex_.sets_.push_back(set);
        n.set = static_cast<int>(rex_.sets_.size() - 1);
        return Add(std::move(n));
    }
    bool AtEnd() const { return pos_ >= p_.size(); }
    char Peek() const { return p_[pos_]; }

    std::vector<Seq> ParseAlternatives(int depth) {
        if (depth > kMaxNesting) throw RexError{"expression too complex"};
        std::vector<Seq> branches;
        branches.push_back(ParseSequence(depth));
        while (!AtEnd() && Peek() == '|') {
            ++pos_;
            branches.push_back(ParseSequence(depth));
        }
        return branches;
    }

    Seq ParseSequence(int depth) {
        Seq seq;
        while (!AtEnd() && Peek() != '|' && Peek() != ')') {
            int atom = ParseAtom(depth);
            seq.push_back(ParseRepeat(atom));
        }
        return seq;
    }

    int ParseAtom(int depth) {
        char c = p_[pos_++];
        switch (c) {
            case '(': {
                Node g{Kind::Group};
                if (pos_ + 1 < p_.size() && p_[pos_] == '?' && p_[pos_ + 1] == ':') {
                    pos_ += 2;
                } else {
                    g.capture = captures_++;
                }
                g.branches = ParseAlternatives(depth + 1);
                if (AtEnd() || Peek() != ')') throw RexError{"expected paren"};
                ++pos_;
                return Add(std::move(g));
            }
            case '[':
                return ParseClass();
            case '.':
                return Add(Node{Kind::Any});
            case '^':
                return Add(Node{Kind::Bol});
            case '$':
                return Add(Node{Kind::Eol});
            case '\\': {
                if (AtEnd()) throw RexError{"letter expected"};
                char e = p_[pos_++];
                if (e == 'b') return Add(Node{Kind::WordBoundary});
                if (e == 'B') return Add(Node{Kind::NotWordBoundary});
                if (IsClassLetter(e)) return AddSet(ClassOf(e));
                return AddChar(EscapedChar(e));
            }
            default:
                return AddChar(c);
        }
    }

    int AddChar(char c) {
        Node n{Kind::Char};
        n.ch = static_cast<unsigned char>(c);
        return Add(std::move(n));
    }

    // [abc], [^a-z\d], a ']' first in the class is literal, a '-' first or last is literal.
    int ParseClass() {
        std::bitset<256> set;
        bool negate = false;
        if (!AtEnd() && Peek() == '^') {
            negate = true;
            ++pos_;
        }
        bool first = true;
        for (;;) {
            if (AtEnd()) throw RexError{"expected ']'"};
            char c = p_[pos_++];
            if (c == ']' && !first) break;
            first = false;
            if (c == '\\') {
                if (AtEnd()) throw RexError{"letter expected"};
                char e = p_[pos_++];
                if (IsClassLetter(e)) {
                    set |= ClassOf(e);
                    continue;
                }
                c = EscapedChar(e);
            }
            if (!AtEnd() && Peek() == '-' && !(pos_ + 1 < p_.size() && p_[pos_ + 1] == ']')) {
                ++pos_;
                if (AtEnd()) throw RexError{"invalid range"};
                char hi = p_[pos_++];
                if (hi == '\\') {
                    if (AtEnd() || IsClassLetter(p_[pos_])) throw RexError{"invalid range"};
                    hi = EscapedChar(p_[pos_++]);
                }
                auto lo_u = static_cast<unsigned char>(c), hi_u = static_cast<unsigned char>(hi);
                if (lo_u > hi_u) throw RexError{"invalid range"};
                for (unsigned i = lo_u; i <= hi_u; ++i) set[i] = true;
                continue;
            }
            set[static_cast<unsigned char>(c)] = true;
        }
        if (negate) set.flip();
        return AddSet(set);
    }

    int ParseRepeat(int atom) {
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
            case '{': {
                ++pos_;
                min = ParseNumber();
                max = min;
                if (!AtEnd() && Peek() == ',') {
                    ++pos_;
                    max = (!AtEnd() && IsDigit(static_cast<unsigned char>(Peek()))) ? ParseNumber()
                                                                                    : kUnbounded;
                }
                if (AtEnd() || Peek() != '}') throw RexError{"expected '}'"};
                ++pos_;
                if (max < min) throw RexError{"invalid range"};
                break;
            }
            default:
                return atom;
        }
        Kind k = rex_.nodes_[atom].kind;
        if (k == Kind::Bol || k == Kind::Eol || k == Kind::WordBoundary || k == Kind::NotWordBoundary) {
            throw RexError{"unexpected character"};
        }
        Node r{Kind::Repeat};
        r.item = atom;
        r.min = min;
        r.max = max;
        return Add(std::move(r));
    }

    uint32_t ParseNumber() {
        if (AtEnd() || !IsDigit(static_cast<unsigned char>(Peek()))) throw RexError{"number expected"};
        uint32_t n = 0;
        while (!AtEnd() && IsDigit(static_cast<unsigned char>(Peek()))) {
            n = n * 10 + static_cast<uint32_t>(Peek() - '0');
            if (n > kMaxRepeat) throw RexError{"number too big"};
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
    State(const char* b, const char* e)
        : bol(b), eol(e), budget(kStepBase + kStepsPerByte * static_cast<uint64_t>(e - b)) {}
    const char* bol;
    const char* eol;
    uint64_t budget;
    uint64_t steps = 0;
    int depth = 0;
    bool aborted = false;
};

namespace {
constexpr int kMaxDepth = 2000;
}

// The element that follows the current one, and where matching goes on after it.
int Rex::Follower(const Cont* cont, const Cont** after, Cont* scratch) {
    while (cont && cont->index >= cont->seq->size()) cont = cont->up;
    if (!cont) return -1;
    *scratch = Cont{cont->seq, cont->index + 1, cont->up};
    *after = scratch;
    return (*cont->seq)[cont->index];
}

const char* Rex::MatchSeq(State& st, const Seq& seq, const char* s, const Cont* up) {
    for (size_t i = 0; i < seq.size(); ++i) {
        Cont next{&seq, i + 1, up};
        s = MatchNode(st, seq[i], s, &next);
        if (!s) return nullptr;
    }
    return s;
}

const char* Rex::MatchNode(State& st, int index, const char* s, const Cont* cont) {
    if (st.aborted) return nullptr;
    if (++st.steps > st.budget || st.depth >= kMaxDepth) {
        st.aborted = true;
        return nullptr;
    }
    const Node& n = nodes_[index];
    switch (n.kind) {
        case Kind::Char:
            return (s < st.eol && static_cast<unsigned char>(*s) == n.ch) ? s + 1 : nullptr;
        case Kind::Any:
            return s < st.eol ? s + 1 : nullptr;
        case Kind::Set:
            return (s < st.eol && sets_[n.set][static_cast<unsigned char>(*s)]) ? s + 1 : nullptr;
        case Kind::Bol:
            return s == st.bol ? s : nullptr;
        case Kind::Eol:
            return s == st.eol ? s : nullptr;
        case Kind::WordBoundary:
        case Kind::NotWordBoundary: {
            bool before = s > st.bol && IsWord(static_cast<unsigned char>(s[-1]));
            bool after = s < st.eol && IsWord(static_cast<unsigned char>(*s));
            return ((before != after) == (n.kind == Kind::WordBoundary)) ? s : nullptr;
        }
        case Kind::Group: {
            ++st.depth;
            const char* r = nullptr;
            if (n.branches.size() == 1) {
                r = MatchSeq(st, n.branches[0], s, cont);
            } else {
                for (const Seq& b : n.branches) {
                    if ((r = MatchSeq(st, b, s, nullptr))) break;
                    if (st.aborted) break;
                }
            }
            --st.depth;
            if (r && n.capture >= 0) {
                captures_[n.capture] =
                    Capture{static_cast<int32_t>(s - st.bol), static_cast<int32_t>(r - st.bol)};
            }
            return r;
        }
        case Kind::Repeat: {
            ++st.depth;
            Cont scratch{};
            const Cont* after = nullptr;
            int follower = Follower(cont, &after, &scratch);
            // A follower that may match nothing says nothing about where to stop.
            bool look =
                follower >= 0 && !(nodes_[follower].kind == Kind::Repeat && nodes_[follower].min == 0);
            uint32_t count = 0;
            const char* cur = s;
            while (count < n.max) {
                const char* t = MatchNode(st, n.item, cur, cont);
                if (!t) break;
                ++count;
                bool progressed = t != cur;
                cur = t;
                if (look && count >= n.min && MatchNode(st, follower, cur, after)) break;
                if (!progressed || cur >= st.eol) break;
            }
            --st.depth;
            if (st.aborted) return nullptr;
            return count >= n.min ? cur : nullptr;
        }
    }
    return nullptr;
}

bool Rex::Run(State& st, const char* at, const char** end) {
    for (Capture& c : captures_) c = Capture{};
    const char* r = MatchNode(st, root_, at, nullptr);
    if (!r) return false;
    *end = r;
    return true;
}

bool Rex::Match(std::string_view text) {
    if (!text.data()) text = std::string_view("", 0);
    State st{text.data(), text.data() + text.size()};
    const char* end = nullptr;
    if (Run(st, st.bol, &end) && end == st.eol) return true;
    for (Capture& c : captures_) c = Capture{};
    return false;
}

bool Rex::Search(std::string_view text, size_t from, Capture* whole) {
    if (from > text.size()) return false;
    if (!text.data()) text = std::string_view("", 0);
    State st{text.data() + from, text.data() + text.size()};
    // A pattern that starts with '^' can only match at the beginning.
    const Node& root = nodes_[root_];
    bool anchored = root.branches.size() == 1 && !root.branches[0].empty() &&
                    nodes_[root.branches[0][0]].kind == Kind::Bol;
    for (const char* at = st.bol; at <= st.eol; ++at) {
        const char* end = nullptr;
        if (Run(st, at, &end)) {
            // Offsets are reported from the start of the whole text.
            auto shift = static_cast<int32_t>(from);
            for (Capture& c : captures_) {
                if (c.begin >= 0) {
                    c.begin += shift;
                    c.end += shift;
                }
            }
            if (whole) *whole = captures_[0];
            return true;
        }
        if (st.aborted || anchored) break;
    }
    for (Capture& c : captures_) c = Capture{};
    return false;
}

}  // namespace sqstd
