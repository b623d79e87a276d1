// The string library: format, strip, split and the regexp class, over the VM API.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "script/stdlib/format.h"
#include "script/stdlib/reg.h"
#include "script/stdlib/rex.h"
#include "script/stdlib/strutil.h"
#include "sqstdstring.h"

// The C handle of a compiled expression: the engine plus the text of the last search, so
// captures can be handed out as pointers.
struct SQRex {
    std::unique_ptr<sqstd::Rex> rex;
    const SQChar* text = nullptr;
};

namespace sqstd {

namespace {

std::string_view StringAt(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &s)) || !s) return {};
    return std::string_view(s, static_cast<size_t>(sq_getsize(v, idx)));
}

class StackArgs final : public FormatArgs {
public:
    StackArgs(HSQUIRRELVM v, SQInteger first) : v_(v), first_(first) {
        SQInteger top = sq_gettop(v);
        count_ = top >= first ? static_cast<size_t>(top - first + 1) : 0;
    }
    size_t Count() const override { return count_; }
    bool GetInteger(size_t i, int32_t* out) const override {
        return SQ_SUCCEEDED(sq_getinteger(v_, Index(i), out));
    }
    bool GetFloat(size_t i, float* out) const override {
        return SQ_SUCCEEDED(sq_getfloat(v_, Index(i), out));
    }
    bool GetString(size_t i, std::string_view* out) const override {
        if (sq_gettype(v_, Index(i)) != OT_STRING) return false;
        *out = StringAt(v_, Index(i));
        return true;
    }

private:
    SQInteger Index(size_t i) const { return first_ + static_cast<SQInteger>(i); }
    HSQUIRRELVM v_;
    SQInteger first_;
    size_t count_;
};

SQInteger FormatFn(HSQUIRRELVM v) {
    SQChar* out = nullptr;
    SQInteger len = 0;
    if (SQ_FAILED(sqstd_format(v, 2, &len, &out))) return SQ_ERROR;
    sq_pushstring(v, out, len);
    return 1;
}

void PushView(HSQUIRRELVM v, std::string_view s) {
    sq_pushstring(v, s.data(), static_cast<SQInteger>(s.size()));
}

SQInteger StripFn(HSQUIRRELVM v) {
    PushView(v, Strip(StringAt(v, 2)));
    return 1;
}
SQInteger LStripFn(HSQUIRRELVM v) {
    PushView(v, LStrip(StringAt(v, 2)));
    return 1;
}
SQInteger RStripFn(HSQUIRRELVM v) {
    PushView(v, RStrip(StringAt(v, 2)));
    return 1;
}

SQInteger SplitFn(HSQUIRRELVM v) {
    std::string_view seps = StringAt(v, 3);
    if (seps.empty()) return sq_throwerror(v, "empty separators string");
    auto tokens = Split(StringAt(v, 2), seps);
    // Paid before the pieces are made, a step each (256 bytes at the budget's rate of string
    // bytes): making and appending a piece costs about a step of script, and a string can split
    // into half its length in pieces.
    uint64_t bytes = std::min<uint64_t>(uint64_t{tokens.size()} * 256, INT32_MAX);
    if (SQ_FAILED(sqx_chargebytes(v, static_cast<SQInteger>(bytes)))) return SQ_ERROR;
    sq_newarray(v, 0);
    for (auto t : tokens) {
        PushView(v, t);
        sq_arrayappend(v, -2);
    }
    return 1;
}

// --- regexp ---

SQInteger ReleaseRex(SQUserPointer p, SQInteger) {
    delete static_cast<SQRex*>(p);
    return 1;
}

SQRex* SelfRex(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, RexTag()))) return nullptr;
    return static_cast<SQRex*>(p);
}

#define SETUP_REX(v)          \
    SQRex* self = SelfRex(v); \
    if (!self) return sq_throwerror(v, "invalid type tag")

// Run again on a live regexp, it frees the expression it replaces. Only a regexp's own part is
// replaced: another class's instance keeps its native part.
SQInteger RexConstructor(HSQUIRRELVM v) {
    SQUserPointer old = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &old, RexTag()))) return sq_throwerror(v, "invalid type tag");
    std::string_view pattern = StringAt(v, 2);
    const char* error = nullptr;
    auto rex = Rex::Compile(pattern, &error);
    if (!rex) return sq_throwerror(v, error);
    sq_setinstanceup(v, 1, new SQRex{std::move(rex)});  // an instance: cannot fail
    sq_setreleasehook(v, 1, ReleaseRex);
    delete static_cast<SQRex*>(old);
    return 0;
}

void PushRange(HSQUIRRELVM v, const Rex::Capture& c) {
    sq_newtable(v);
    sq_pushstring(v, "begin", -1);
    sq_pushinteger(v, c.begin);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "end", -1);
    sq_pushinteger(v, c.end);
    sq_newslot(v, -3, SQFalse);
}

// Pays the matcher's steps to the step budget as they are taken, so a budgeted run cannot search
// for long; nothing is paid without a budget. Sixteen steps of the matcher cost about what a step
// of script does in a sanitizer build: each is paid at the rate of 16 string bytes.
class BudgetMeter final : public Rex::Meter {
public:
    explicit BudgetMeter(HSQUIRRELVM v) : v_(v) {}
    bool Pay(uint64_t steps) override {
        uint64_t bytes = std::min<uint64_t>(steps * 16, INT32_MAX);
        if (!refused_) refused_ = SQ_FAILED(sqx_chargebytes(v_, static_cast<SQInteger>(bytes)));
        return !refused_;
    }
    // The budget ran out: its error is raised and the native returns SQ_ERROR.
    bool Refused() const { return refused_; }

private:
    HSQUIRRELVM v_;
    bool refused_ = false;
};

// Searches from the optional start index; a start outside the string finds nothing.
bool SearchFrom(HSQUIRRELVM v, SQRex* self, std::string_view text, BudgetMeter* meter) {
    SQInteger start = 0;
    if (sq_gettop(v) > 2) sq_getinteger(v, 3, &start);
    if (start < 0 || static_cast<size_t>(start) > text.size()) return false;
    Rex::Capture whole;
    return self->rex->Search(text, static_cast<size_t>(start), &whole, meter);
}

SQInteger RexSearch(HSQUIRRELVM v) {
    SETUP_REX(v);
    BudgetMeter meter(v);
    bool found = SearchFrom(v, self, StringAt(v, 2), &meter);
    if (meter.Refused()) return SQ_ERROR;
    if (!found) return 0;
    PushRange(v, self->rex->SubExp(0));
    return 1;
}

// One entry per subexpression; one not recorded, or recorded empty, reads [0,0].
SQInteger RexCapture(HSQUIRRELVM v) {
    SETUP_REX(v);
    BudgetMeter meter(v);
    bool found = SearchFrom(v, self, StringAt(v, 2), &meter);
    if (meter.Refused()) return SQ_ERROR;
    if (!found) return 0;
    sq_newarray(v, 0);
    for (int i = 0; i < self->rex->SubExpCount(); ++i) {
        Rex::Capture c = self->rex->SubExp(i);
        if (c.begin < 0 || c.end == c.begin) c = Rex::Capture{0, 0};
        PushRange(v, c);
        sq_arrayappend(v, -2);
    }
    return 1;
}

SQInteger RexMatch(HSQUIRRELVM v) {
    SETUP_REX(v);
    BudgetMeter meter(v);
    bool matched = self->rex->Match(StringAt(v, 2), &meter);
    if (meter.Refused()) return SQ_ERROR;
    sq_pushbool(v, matched ? SQTrue : SQFalse);
    return 1;
}

SQInteger RexSubExpCount(HSQUIRRELVM v) {
    SETUP_REX(v);
    sq_pushinteger(v, self->rex->SubExpCount());
    return 1;
}

SQInteger RexTypeOf(HSQUIRRELVM v) {
    sq_pushstring(v, "regexp", -1);
    return 1;
}

const Function kRexMethods[] = {
    {"constructor", RexConstructor, 2, ".s"},
    {"search", RexSearch, -2, "xsn"},
    {"match", RexMatch, 2, "xs"},
    {"capture", RexCapture, -2, "xsn"},
    {"subexpcount", RexSubExpCount, 1, "x"},
    {"_typeof", RexTypeOf, 1, "x"},
};

const Function kStringGlobals[] = {
    {"format", FormatFn, -2, ".s"}, {"strip", StripFn, 2, ".s"},  {"lstrip", LStripFn, 2, ".s"},
    {"rstrip", RStripFn, 2, ".s"},  {"split", SplitFn, 3, ".ss"},
};

}  // namespace

}  // namespace sqstd

using namespace sqstd;

extern "C" SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error) {
    const char* err = nullptr;
    auto rex = Rex::Compile(pattern ? pattern : "", &err);
    if (!rex) {
        if (error) *error = err;
        return nullptr;
    }
    return new SQRex{std::move(rex)};
}

extern "C" void sqstd_rex_free(SQRex* exp) {
    delete exp;
}

extern "C" SQBool sqstd_rex_match(SQRex* exp, const SQChar* text) {
    if (!exp || !text) return SQFalse;
    exp->text = text;
    return exp->rex->Match(text) ? SQTrue : SQFalse;
}

extern "C" SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end,
                                        const SQChar** out_begin, const SQChar** out_end) {
    if (!exp || !text_begin || text_end < text_begin) return SQFalse;
    exp->text = text_begin;
    Rex::Capture whole;
    if (!exp->rex->Search(std::string_view(text_begin, static_cast<size_t>(text_end - text_begin)), 0,
                          &whole)) {
        return SQFalse;
    }
    if (out_begin) *out_begin = text_begin + whole.begin;
    if (out_end) *out_end = text_begin + whole.end;
    return SQTrue;
}

extern "C" SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin,
                                   const SQChar** out_end) {
    if (!text) return SQFalse;
    return sqstd_rex_searchrange(exp, text, text + std::strlen(text), out_begin, out_end);
}

extern "C" SQInteger sqstd_rex_getsubexpcount(SQRex* exp) {
    return exp ? exp->rex->SubExpCount() : 0;
}

extern "C" SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp) {
    if (!exp || n < 0 || n >= exp->rex->SubExpCount() || !subexp) return SQFalse;
    const Rex::Capture& c = exp->rex->SubExp(n);
    if (c.begin < 0 || !exp->text) {
        subexp->begin = nullptr;
        subexp->len = 0;
    } else {
        subexp->begin = exp->text + c.begin;
        subexp->len = c.end - c.begin;
    }
    return SQTrue;
}

extern "C" SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen,
                                 SQChar** output) {
    if (nformatstringidx < 0) nformatstringidx = sq_gettop(v) + nformatstringidx + 1;
    if (sq_gettype(v, nformatstringidx) != OT_STRING) return sq_throwerror(v, "invalid format");
    // Paid before the work: widths and precisions make a short format string print much more.
    // String arguments print no more than they are, paid for when they were handed over.
    size_t bound = std::min<size_t>(FormatBound(StringAt(v, nformatstringidx)), INT32_MAX);
    if (SQ_FAILED(sqx_chargebytes(v, static_cast<SQInteger>(bound)))) return SQ_ERROR;
    std::string out;
    StackArgs args(v, nformatstringidx + 1);
    // the result is a script string: no longer than the VM makes them
    size_t max = static_cast<size_t>(sqx_getmaxstringlength(v));
    if (const char* err = Format(StringAt(v, nformatstringidx), args, &out, max)) return sq_throwerror(v, err);
    SQChar* dest = sq_getscratchpad(v, static_cast<SQInteger>(out.size() + 1));
    if (!dest) return sq_throwerror(v, "out of memory");
    std::memcpy(dest, out.data(), out.size());
    dest[out.size()] = '\0';
    *outlen = static_cast<SQInteger>(out.size());
    *output = dest;
    return SQ_OK;
}

extern "C" SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
    if (SQ_FAILED(DeclareClass(v, -1, "regexp", "std_regexp", nullptr, RexTag(), kRexMethods,
                               std::size(kRexMethods)))) {
        return SQ_ERROR;
    }
    RegisterFunctions(v, -1, kStringGlobals, std::size(kStringGlobals));
    return SQ_OK;
}
