// The string library's regular expressions: the classic Squirrel dialect, compiled to a small
// node tree and matched without general backtracking.
//
// Matching rules of the dialect (scripts depend on them):
// - an alternation takes the first branch that matches on its own;
// - a repetition takes items one at a time and stops as soon as the element that follows it
//   can match (so "a.*b" finds "axxb" in "xaxxbyyb"), never giving back what it took;
// - subexpression 0 is the whole match; "(?:...)" does not capture.
// Matching is bounded (steps and depth), so a hostile pattern gives "no match", never a hang
// or a blown stack.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sqstd {

class Rex {
public:
    struct Capture {
        int32_t begin = -1;  // offsets into the searched text; -1 when the group took no part
        int32_t end = -1;
    };

    // Compiles a pattern; on failure returns null and sets error to the dialect's message.
    static std::unique_ptr<Rex> Compile(std::string_view pattern, const char** error);

    // True when the whole text matches.
    bool Match(std::string_view text);
    // First match at or after `from` (an offset into text; the search treats text[from] as the
    // beginning of the string for '^'). Fills the captures on success.
    bool Search(std::string_view text, size_t from, Capture* whole);

    // Number of subexpressions including the whole match (always at least 1).
    int SubExpCount() const { return static_cast<int>(captures_.size()); }
    // Capture n of the last successful Match/Search.
    const Capture& SubExp(int n) const { return captures_[n]; }

    // Limits that keep hostile patterns harmless.
    static constexpr int kMaxNesting = 128;
    static constexpr uint32_t kMaxRepeat = 0xFFFE;
    // Steps one Match/Search may take: a base plus a share per byte of text, so long texts
    // with plain patterns finish while a pathological pattern gives up early.
    static constexpr uint64_t kStepBase = 1'000'000;
    static constexpr uint64_t kStepsPerByte = 256;

private:
    enum class Kind : uint8_t { Char, Any, Set, Bol, Eol, WordBoundary, NotWordBoundary, Group, Repeat };
    using Seq = std::vector<int>;
    struct Node {
        explicit Node(Kind k) : kind(k) {}
        Kind kind;
        unsigned char ch = 0;
        int set = -1;               // Set: index into sets_
        int capture = -1;           // Group: capture index, -1 for (?:...)
        std::vector<Seq> branches;  // Group: alternatives
        int item = -1;              // Repeat: the repeated node
        uint32_t min = 0, max = 0;  // Repeat: bounds, max == kUnbounded for no limit
    };
    static constexpr uint32_t kUnbounded = 0xFFFFFFFF;

    // What comes after the element being matched: the rest of a sequence, then the rest of the
    // enclosing one. Alternation branches start a fresh chain (they see no follower).
    struct Cont {
        const Seq* seq;
        size_t index;
        const Cont* up;
    };

    class Parser;
    struct State;

    Rex() = default;
    bool Run(State& st, const char* at, const char** end);
    const char* MatchNode(State& st, int node, const char* s, const Cont* cont);
    const char* MatchSeq(State& st, const Seq& seq, const char* s, const Cont* up);
    static int Follower(const Cont* cont, const Cont** after, Cont* scratch);

    std::vector<Node> nodes_;
    std::vector<std::bitset<256>> sets_;
    int root_ = -1;
    std::vector<Capture> captures_;
};

}  // namespace sqstd
