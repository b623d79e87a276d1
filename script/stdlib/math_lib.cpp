// The math library: C maths in double, results as the VM's 32-bit float.
#include <cmath>
#include <cstdint>
#include <iterator>

#include "script/stdlib/rand.h"
#include "script/stdlib/reg.h"
#include "sqstdmath.h"

namespace sqstd {

namespace {

// Starts at 0 so the result is still defined when sq_getfloat does not set it.
SQFloat Arg(HSQUIRRELVM v, SQInteger idx) {
    SQFloat f = 0;
    sq_getfloat(v, idx, &f);
    return f;
}

// Wraps a double(double) function as a native closure: argument 2 is the first script argument (1
// is the receiver), the maths runs in double, the result is narrowed to SQFloat, and returning 1
// tells the VM one value was pushed.
template <double (*F)(double)>
SQInteger Unary(HSQUIRRELVM v) {
    sq_pushfloat(v, static_cast<SQFloat>(F(Arg(v, 2))));
    return 1;
}

// Same as Unary for two arguments, read from slots 2 and 3 in that order, so atom2(y, x) passes y
// first.
template <double (*F)(double, double)>
SQInteger Binary(HSQUIRRELVM v) {
    sq_pushfloat(v, static_cast<SQFloat>(F(Arg(v, 2), Arg(v, 3))));
    return 1;
}

// The seed is cut to 32 bits, so -1 becomes 0xFFFFFFFF; returning 0 means nothing is pushed.
SQInteger Srand(HSQUIRRELVM v) {
    SQInteger seed = 0;
    sq_getinteger(v, 2, &seed);
    SeedRand(static_cast<uint32_t>(seed));
    return 0;
}

SQInteger Rand(HSQUIRRELVM v) {
    sq_pushinteger(v, NextRand());
    return 1;
}

// Integer absolute value; the most negative integer stays as it is (it has no positive twin).
SQInteger Abs(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    uint32_t u = static_cast<uint32_t>(i);
    // Negating in unsigned arithmetic wraps instead of overflowing: for -5, u is 0xFFFFFFFB and 0
    // - u is 5.
    sq_pushinteger(v, static_cast<SQInteger>(i < 0 ? 0u - u : u));
    return 1;
}

// Each wrapper has one exact double signature so it can be a template argument; the overloaded std
// functions have no single address to take.
double Sqrt(double x) {
    return std::sqrt(x);
}
double Sin(double x) {
    return std::sin(x);
}
double Cos(double x) {
    return std::cos(x);
}
double Tan(double x) {
    return std::tan(x);
}
double Asin(double x) {
    return std::asin(x);
}
double Acos(double x) {
    return std::acos(x);
}
double Atan(double x) {
    return std::atan(x);
}
double Log(double x) {
    return std::log(x);
}
double Log10(double x) {
    return std::log10(x);
}
double Exp(double x) {
    return std::exp(x);
}
double Floor(double x) {
    return std::floor(x);
}
double Ceil(double x) {
    return std::ceil(x);
}
double Fabs(double x) {
    return std::fabs(x);
}
double Atan2(double y, double x) {
    return std::atan2(y, x);
}
double Pow(double x, double y) {
    return std::pow(x, y);
}

// nparams counts the receiver, so 2 means one script number; rand takes no argument and has no
// mask.
const Function kMathGlobals[] = {
    {"sqrt", Unary<Sqrt>, 2, ".n"},     {"sin", Unary<Sin>, 2, ".n"},   {"cos", Unary<Cos>, 2, ".n"},
    {"asin", Unary<Asin>, 2, ".n"},     {"acos", Unary<Acos>, 2, ".n"}, {"log", Unary<Log>, 2, ".n"},
    {"log10", Unary<Log10>, 2, ".n"},   {"tan", Unary<Tan>, 2, ".n"},   {"atan", Unary<Atan>, 2, ".n"},
    {"atan2", Binary<Atan2>, 3, ".nn"}, {"pow", Binary<Pow>, 3, ".nn"}, {"floor", Unary<Floor>, 2, ".n"},
    {"ceil", Unary<Ceil>, 2, ".n"},     {"exp", Unary<Exp>, 2, ".n"},   {"srand", Srand, 2, ".n"},
    {"rand", Rand, 1, nullptr},         {"fabs", Unary<Fabs>, 2, ".n"}, {"abs", Abs, 2, ".n"},
};

}  // namespace

}  // namespace sqstd

// Adds the functions and two constants to the table on top of the stack.
extern "C" SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
    using namespace sqstd;
    RegisterFunctions(v, -1, kMathGlobals, std::size(kMathGlobals));
    sq_pushstring(v, "RAND_MAX", -1);
    sq_pushinteger(v, kRandMax);
    // With the key and value pushed, the table sits at -3; newslot pops both.
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "PI", -1);
    sq_pushfloat(v, static_cast<SQFloat>(3.14159265358979323846));
    sq_newslot(v, -3, SQFalse);
    return SQ_OK;
}
