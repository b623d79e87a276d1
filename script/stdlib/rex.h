// The string library's regular expressions, matched as Squirrel 3.0's engine matches them:
// a node list walked once, without backtracking.
//
// Rules scripts see:
// - elements of a sequence match in order, once each; when one fails the attempt fails;
// - a repetition takes items one at a time and stops as soon as its follower (the next element,
//   or what follows the enclosing group) matches there, unless that follower may match nothing;
//   it also stops at the end of the subject;
// - an alternation takes the first branch that matches on its own (no branch sees what follows);
// - a search tries each start from `from` up to, not including, the end of the subject;
// - '.', a negated class and the negated escapes also match the terminating NUL, so a match
//   can end one past the text;
// - a group records its first pass of an attempt only, and drops the record when it fails; the
//   group after a group with a nested group is not recorded; other records of a failed attempt
//   stay until overwritten;
// - \b looks at the byte at the position and the one after it, with spaces as separators.
// Matching is bounded (steps and depth), so a hostile pattern gives "no match", never a hang
// or a blown stack. A meter, when one is given, hears of the steps as they are taken and can end
// the match sooner (the script binding pays them to the VM's step budget).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace sqstd {

class Rex {
public:
    struct Capture {
        int32_t begin = -1;  // offsets into the searched text; -1 when the group is not recorded
        int32_t end = -1;
    };

    // Compiles a pattern; on failure returns null and sets error to the dialect's message.
    static std::unique_ptr<Rex> Compile(std::string_view pattern, const char** error);

    // Told of the work of a Match or Search as it is done, in steps (nodes visited, and the
    // records of the last match cleared): every kPayEvery steps or so and, at the end, the rest. A
    // false answer ends the match, which then fails.
    class Meter {
    public:
        virtual bool Pay(uint64_t steps) = 0;

    protected:
        ~Meter() = default;
    };
    static constexpr uint64_t kPayEvery = 1 << 16;

    // True when one attempt at the beginning of the text ends at its end.
    bool Match(std::string_view text, Meter* meter = nullptr);
    // First match starting at or after `from` (an offset into text; '^' matches at `from`).
    // Fills the captures on success.
    bool Search(std::string_view text, size_t from, Capture* whole, Meter* meter = nullptr);

    // Number of subexpressions including the whole match (always at least 1).
    int SubExpCount() const { return static_cast<int>(captures_.size()); }
    // Record n of the last Match/Search.
    const Capture& SubExp(int n) const { return captures_[n]; }

    // Limits that keep hostile patterns harmless.
    static constexpr int kMaxNesting = 128;
    static constexpr uint32_t kMaxCount = 0xFFFF;  // largest number in {n,m}
    // Steps one Match/Search may take: a base plus a share per byte of text, so long texts
    // with plain patterns finish while a pathological pattern gives up early.
    static constexpr uint64_t kStepBase = 1'000'000;
    static constexpr uint64_t kStepsPerByte = 256;

private:
    enum class Kind : uint8_t { Char, Any, Set, Bol, Eol, WordBoundary, NotWordBoundary, Group, Alt, Repeat };
    struct Node {
        explicit Node(Kind k) : kind(k) {}
        Kind kind;
        unsigned char ch = 0;
        int next = -1;              // the following element of the sequence
        int set = -1;               // Set: index into sets_
        int capture = -1;           // Group: capture index, -1 for (?:...)
        int left = -1;              // Group: content; Alt: first branch; Repeat: the item
        int right = -1;             // Alt: the other branches
        uint32_t min = 0, max = 0;  // Repeat: bounds, max == kUnbounded for no limit
    };
    static constexpr uint32_t kUnbounded = 0xFFFFFFFF;

    // What follows the element being matched: a node, then what follows that node's sequence.
    struct Follow {
        int node;
        const Follow* up;
    };

    class Parser;
    struct State;

    Rex() = default;
    const char* MatchNode(State& st, int node, const char* s, const Follow* after);
    const char* MatchSeq(State& st, int head, const char* s, const Follow* after);
    bool Attempt(State& st, const char* at, const char** end);
    static bool PayRest(State& st);

    std::vector<Node> nodes_;
    std::vector<std::bitset<256>> sets_;
    int root_ = -1;  // -1: the empty pattern, which never matches
    std::vector<Capture> captures_;
};

}  // namespace sqstd
