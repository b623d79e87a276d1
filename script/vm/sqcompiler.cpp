// Compiler: recursive descent over the token stream, emitting register code as it parses.
//
// Every expression leaves its value in a register on the function state's target stack. A
// named local is used in place (no copy); other values go to fresh temporaries above the locals.
// Lvalues (for assignment, ++, delete and calls) stay unevaluated in _es until the caller
// decides what to emit.
#include "sqcompiler.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <exception>

#include "sqfuncstate.h"
#include "sqlexer.h"
#include "sqvm.h"

namespace {

// The descent keeps this much of its thread's stack free: many levels of the descent, the
// deepest work between two levels (lexing, emitting, raising an error) and the sanitizers' needs.
constexpr size_t kStackReserve = 256 * 1024;
// Stack of a helper thread that continues a descent which ran low (a level takes a few KB).
constexpr size_t kHelperStack = 16 * 1024 * 1024;

// Lowest usable address of the calling thread's stack (null when unknown), found once per thread.
char* StackLow() {
    // The position is looked up once per thread and cached. `known` is set before the query, so if
    // the query fails it is not retried, and `low` stays null for the life of the thread.
    thread_local bool known = false;
    thread_local char* low = nullptr;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        // The thread's attributes report the lowest address and the size of its stack. The
        // attribute object is destroyed only on this branch, because it is filled in only when the
        // query succeeds.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = static_cast<char*>(addr);
            pthread_attr_destroy(&attr);
        }
    }
    return low;
}

// True when fewer than kStackReserve bytes lie between the current frame and the low end, which
// assumes a downward-growing stack. For example, a frame 100 KB above `low` gives 100K < 256K, so
// it is true. With an unknown low end it is always false, and the descent keeps using the current
// stack.
bool StackRunsLow() {
    char* low = StackLow();
    char* here = static_cast<char*>(__builtin_frame_address(0));
    return low && here > low && static_cast<size_t>(here - low) < kStackReserve;
}

// Carries the callable and whatever it throws across the thread boundary. An exception cannot
// leave a thread's start routine, so it is caught there and handed back to the waiting thread.
template <class F>
struct StackJob {
    F* f;
    std::exception_ptr error;
    // Start routine with the signature pthread_create needs; `p` is the job on the caller's stack.
    static void* Run(void* p) {
        auto* job = static_cast<StackJob*>(p);
        try {
            (*job->f)();
        } catch (...) {
            // The exception is kept rather than lost, and RunOnFreshStack rethrows it after the
            // join.
            job->error = std::current_exception();
        }
        return nullptr;
    }
};

// Runs f on a helper thread with a fresh stack while the caller waits; what f throws is thrown
// here. False when no thread could be made.
template <class F>
bool RunOnFreshStack(F& f) {
    // The job lives on the caller's stack. It stays valid because the caller joins the thread
    // before returning.
    StackJob<F> job{&f, nullptr};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t t;
    // The thread is only created if the stack size was accepted. A refused size gives false
    // without starting anything.
    bool made = pthread_attr_setstacksize(&attr, kHelperStack) == 0 &&
                pthread_create(&t, &attr, &StackJob<F>::Run, &job) == 0;
    // The attributes are needed only to create the thread, so they are destroyed on both outcomes.
    pthread_attr_destroy(&attr);
    if (!made) return false;
    // The caller blocks until f finishes, so the compiler's state is used by only one thread at a
    // time.
    pthread_join(t, nullptr);
    // A compile or lex error thrown at a deep level surfaces here, as if thrown on the calling
    // thread, and reaches Compile's handlers.
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

// E_EXPR is a value already in a register. E_OBJECT has an object register and a key register
// pending a get or set. E_BASE has the base loaded. E_LOCAL is a named local's register. E_OUTER
// is an outer-variable index. E_NAME is a name resolved at run time through its literal index.
enum ExpType { E_EXPR, E_OBJECT, E_BASE, E_LOCAL, E_OUTER, E_NAME };

// State of the expression being parsed, saved and restored around nested expressions so that an
// inner one does not disturb the outer lvalue.
struct ExpState {
    ExpType etype = E_EXPR;
    SQInteger epos = -1;  // local register, outer index or literal index
    // Makes PrefixedExpr return with the final lvalue unevaluated. The class, prefix ++/-- and
    // delete forms set it to get the target rather than its value.
    bool donot_get = false;
    bool isbase = false;  // E_OBJECT whose object came from `base`
    bool lhs = false;     // may stay an lvalue: the head of an expression, before any operator
};

class Compiler {
public:
    // A null source name becomes an empty string, so the prototypes always carry a string name.
    Compiler(SQVM* v, SQLEXREADFUNC rd, SQUserPointer up, const SQChar* source, bool lineinfo)
        : _ss(v->_ss), _lex(rd, up), _emitlines(lineinfo) {
        _sourcename = _ss->Str(source ? source : "");
    }

    // Compiles the whole source as a function named "main", with `this` as its first local and
    // parameter, and `vargv` because the main function takes variable arguments. On success `out`
    // is the finished prototype. On a compile or lex error, `err` gets the message and
    // `line`/`col` the lexer's position when it was thrown.
    bool Compile(SQObjectPtr& out, std::string& err, SQInteger& line, SQInteger& col) {
        SQFuncState fs(_ss, nullptr);
        _fs = &fs;
        fs._p->_sourcename = _sourcename;
        fs._p->_name = _ss->Str("main");
        try {
            // The order fixes `this` at register 0, which the name-based slot forms later use as
            // their object, and `vargv` at register 1.
            fs.PushLocal(_ss->_thisname);
            fs._p->_parameters.push_back(_ss->_thisname);
            fs._p->_varparams = true;
            fs.PushLocal(_ss->_vargvname);
            // Reads the first token; every parse step expects _token to hold the current one.
            Lex();
            // Token 0 marks the end of input, so the loop stops there; IsEndOfStatement also
            // treats 0 as an end.
            while (_token > 0) {
                Statement();
                // A statement whose last token was '}' or ';' already ended. Any other needs ';'
                // or a newline before the next token.
                if (_lex._prevtoken != '}' && _lex._prevtoken != ';') OptionalSemicolon();
            }
            // Every local is dropped before the implicit final return that follows the last
            // statement.
            fs.SetLocalsTop(0);
            fs.Emit(OP_RETURN, SQ_NOREG, 0);
            // Jumps are rewritten before Finish, while the line table can still be rebuilt.
            ShortcutJumpsToReturns(fs._p);
            fs._p->Finish();
            out = fs._protoobj;
            return true;
        } catch (SQCompileError& e) {
            err = e.msg;
        } catch (SQLexError& e) {
            err = e.msg;
        }
        // Reached only from a handler, so the position is where the lexer stood when the error was
        // raised.
        line = _lex._currentline;
        col = _lex._currentcolumn;
        return false;
    }

    // Steps of the budget this compile's work costs: its tokens and levels of nesting, and for a
    // refused source the unwinding from its deepest level, which costs far more than the descent.
    int64_t BudgetSteps(bool ok) const {
        // Tokens are charged in groups, and every descent level counts once. For example, 1000
        // tokens at 100 per step and 40 levels cost 50 steps. A refused source also pays its
        // deepest level times kBudgetRefusedLevelSteps.
        return _tokens / SQSharedState::kBudgetTokensPerStep + _levels +
               (ok ? 0 : _deepest * SQSharedState::kBudgetRefusedLevelSteps);
    }

private:
    // The message is formatted into 512 bytes and truncated past that, then thrown. It never
    // returns, so callers need no code after an Error call.
    [[noreturn]] void Error(const char* fmt, ...) {
        char buf[512];
        va_list vl;
        va_start(vl, fmt);
        vsnprintf(buf, sizeof(buf), fmt, vl);
        va_end(vl);
        throw SQCompileError{buf};
    }

    // Each token read is counted for the step budget.
    void Lex() {
        _token = _lex.Lex();
        _tokens++;
    }

    // Checks that the current token is `tok`, then advances. For identifiers, strings and numbers
    // it returns the token's value, and a null object for any other token. TK_CONSTRUCTOR passes
    // where an identifier is expected and yields the string "constructor".
    SQObjectPtr Expect(SQInteger tok) {
        if (_token != tok) {
            if (_token == TK_CONSTRUCTOR && tok == TK_IDENTIFIER) {
                // "constructor" is a valid member name
            } else {
                // Codes above 255 are multi-character tokens and keywords, shown by name; `b` is
                // the scratch buffer TokenName may fill.
                if (tok > 255) {
                    char b[2];
                    Error("expected '%s'", SQLexer::TokenName(tok, b));
                }
                Error("expected '%c'", (int)tok);
            }
        }
        SQObjectPtr ret;
        switch (tok) {
            case TK_IDENTIFIER:
                ret = _ss->Str(_token == TK_CONSTRUCTOR ? "constructor" : _lex._svalue.c_str(),
                               _token == TK_CONSTRUCTOR ? -1 : (SQInteger)_lex._svalue.size());
                break;
            case TK_STRING_LITERAL:
                ret = _ss->Str(_lex._svalue.data(), (SQInteger)_lex._svalue.size());
                break;
            case TK_INTEGER:
                ret = SQObjectPtr(_lex._nvalue);
                break;
            case TK_FLOAT:
                ret = SQObjectPtr(_lex._fvalue);
                break;
            default:
                break;
        }
        Lex();
        return ret;
    }

    // A newline before the current token, end of input, '}' or ';' all end a statement.
    bool IsEndOfStatement() { return _lex._newlinebefore || _token == 0 || _token == '}' || _token == ';'; }

    // Consumes a ';' if present. Otherwise it only checks that the statement has ended, and errors
    // when another token follows on the same line.
    void OptionalSemicolon() {
        if (_token == ';') {
            Lex();
            return;
        }
        if (!IsEndOfStatement()) Error("end of statement expected (; or lf)");
    }

    // OP_LINE is emitted only when line info was requested, and only when the line changed since
    // the last one emitted. The line mapping for error positions is recorded either way.
    void Line() {
        if (_emitlines && _fs->_lasthookline != _lex._tokenline) {
            _fs->Emit(OP_LINE, 0, _lex._tokenline);
            _fs->_lasthookline = _lex._tokenline;
        }
        _fs->AddLine(_lex._tokenline);
    }

    // ---- statements -------------------------------------------------------------------------

    void Statements() {
        // Stops at '}', `default` and `case`, so the switch's case bodies reuse it. End of input
        // inside a block is an error.
        while (_token != '}' && _token != TK_DEFAULT && _token != TK_CASE) {
            if (_token == 0) Error("expression expected");
            Statement();
            if (_lex._prevtoken != '}' && _lex._prevtoken != ';') OptionalSemicolon();
        }
    }

    // Parses a statement used as the body of if/while/for, consuming its terminator.
    void BodyStatement() {
        // Like the top-level loop body, it consumes the terminator unless the statement ended with
        // '}' or ';'.
        Statement();
        if (_lex._prevtoken != '}' && _lex._prevtoken != ';') OptionalSemicolon();
    }

    void Statement() {
        // Every statement is one level of the descent, counted and moved to a fresh stack if
        // needed.
        Nested([this] { StatementLevel(); });
    }

    void StatementLevel() {
        Line();
        switch (_token) {
            case ';':
                Lex();
                break;
            case TK_IF:
                IfStatement();
                break;
            case TK_WHILE:
                WhileStatement();
                break;
            case TK_DO:
                DoWhileStatement();
                break;
            case TK_FOR:
                ForStatement();
                break;
            case TK_FOREACH:
                ForEachStatement();
                break;
            case TK_SWITCH:
                SwitchStatement();
                break;
            case TK_LOCAL:
                LocalDeclStatement();
                break;
            case TK_RETURN:
            case TK_YIELD: {
                // `return` and `yield` share the parse. Only `return` may become a tail call, and
                // a bare form has no value.
                SQInteger op = _token;
                bool isyield = op == TK_YIELD;
                // A single `yield` anywhere makes the whole function a generator.
                if (isyield) _fs->_p->_bgenerator = true;
                Lex();
                if (!IsEndOfStatement()) {
                    // The start is kept so MarkTailCall only turns a call emitted by this
                    // expression into a tail call.
                    SQInteger first = _fs->Pos();
                    CommaExpr();
                    SQInteger r = _fs->PopTarget();
                    if (!isyield) MarkTailCall(first, r);
                    if (isyield)
                        _fs->Emit(OP_YIELD, 1, r);
                    else
                        _fs->Emit(OP_RETURN, 1, r);
                } else {
                    // A bare return passes SQ_NOREG as having no value register; a bare yield
                    // passes 0 values.
                    if (isyield)
                        _fs->Emit(OP_YIELD, 0, 0);
                    else
                        _fs->Emit(OP_RETURN, SQ_NOREG, 0);
                }
                break;
            }
            case TK_BREAK: {
                // `break` leaves the innermost loop or switch.
                SQLoopCtx* l = FindLoop(true);
                if (!l) Error("'break' has to be in a loop block");
                // Traps pushed since the loop was entered are popped before jumping out. For
                // example, a loop entered at 0 traps with the break inside two `try` blocks pops
                // 2.
                if (_fs->_traps > l->traps) _fs->Emit(OP_POPTRAP, 0, _fs->_traps - l->traps);
                // A switch does not close locals on break. A loop closes from the local count it
                // was entered with.
                if (!l->isswitch) _fs->Emit(OP_CLOSE, 0, l->closebase);
                // The jump target is unknown until EndLoop patches every recorded break.
                l->breaks.push_back(_fs->Emit(OP_JMP, 0, 0));
                Lex();
                break;
            }
            case TK_CONTINUE: {
                // `continue` skips enclosing switches to reach a real loop. It always closes,
                // since its target is a loop.
                SQLoopCtx* l = FindLoop(false);
                if (!l) Error("'continue' has to be in a loop block");
                if (_fs->_traps > l->traps) _fs->Emit(OP_POPTRAP, 0, _fs->_traps - l->traps);
                _fs->Emit(OP_CLOSE, 0, l->closebase);
                l->continues.push_back(_fs->Emit(OP_JMP, 0, 0));
                Lex();
                break;
            }
            case TK_FUNCTION:
                FunctionStatement();
                break;
            case TK_CLASS:
                ClassStatement();
                break;
            case TK_ENUM:
                EnumStatement();
                break;
            // A braced block gets its own scope for locals through BlockBody.
            case '{': {
                Lex();
                BlockBody();
                Expect('}');
                break;
            }
            case TK_TRY:
                TryCatchStatement();
                break;
            // The thrown value is the last of a comma expression.
            case TK_THROW: {
                Lex();
                CommaExpr();
                _fs->Emit(OP_THROW, _fs->PopTarget());
                break;
            }
            case TK_CONST:
                ConstStatement();
                break;
            // An expression statement. Its value register is popped, and a trailing post-increment
            // is simplified because its old value is unused.
            default: {
                CommaExpr();
                DiscardValue(_fs->PopTarget());
                break;
            }
        }
    }

    // A block's statements with its own scope for locals.
    void BlockBody() {
        // Locals declared in the block are dropped at its end. OP_CLOSE from the block's first
        // register is emitted only when SetLocalsTop returns true.
        SQInteger top = _fs->LocalCount();
        Statements();
        if (_fs->SetLocalsTop(top)) _fs->Emit(OP_CLOSE, 0, top);
    }

    // Searches innermost first. A `break` takes the first context found, and a `continue` the
    // first that is not a switch. It returns null when none matches.
    SQLoopCtx* FindLoop(bool forbreak) {
        for (SQInteger i = (SQInteger)_fs->_loops.size() - 1; i >= 0; i--) {
            SQLoopCtx& l = _fs->_loops[(size_t)i];
            if (forbreak || !l.isswitch) return &l;
        }
        return nullptr;
    }

    // Records the trap count and local count at entry, which `break` and `continue` compare
    // against.
    void BeginLoop(bool isswitch) {
        SQLoopCtx l;
        l.traps = _fs->_traps;
        l.isswitch = isswitch;
        l.closebase = _fs->LocalCount();
        _fs->_loops.push_back(l);
    }

    // All breaks go to breaktarget. A switch's continues are handed to the enclosing loop's list,
    // since the switch has no continue target of its own.
    void EndLoop(SQInteger continuetarget, SQInteger breaktarget) {
        SQLoopCtx l = _fs->_loops.back();
        _fs->_loops.pop_back();
        for (SQInteger j : l.breaks) _fs->SetJump(j, breaktarget);
        for (SQInteger j : l.continues) {
            if (l.isswitch) {
                // continue inside a switch belongs to the enclosing loop
                _fs->_loops.back().continues.push_back(j);
            } else {
                _fs->SetJump(j, continuetarget);
            }
        }
    }

    // Compiles `if (cond) body [else body]`. The false branch of the condition is patched to the
    // else body, or past the statement.
    void IfStatement() {
        Lex();
        Expect('(');
        SQInteger condfrom = _fs->Pos();
        CommaExpr();
        Expect(')');
        // `condfrom` lets EmitCondJumps send the && and || jumps inside the condition directly to
        // the body or past it.
        JumpList jz = EmitCondJumps(_fs->PopTarget(), false, condfrom);
        SQInteger top = _fs->LocalCount();
        BodyStatement();
        if (_fs->SetLocalsTop(top)) _fs->Emit(OP_CLOSE, 0, top);
        // Checked before the else test: with no else, a braced body may still be followed by a
        // ';', which is consumed.
        bool endsblock = _lex._prevtoken == '}';
        if (_token == TK_ELSE) {
            // The end of the then-branch jumps over the else-branch.
            SQInteger jmp = _fs->Emit(OP_JMP, 0, 0);
            PatchJumps(jz, _fs->Pos());
            Lex();
            top = _fs->LocalCount();
            BodyStatement();
            if (_fs->SetLocalsTop(top)) _fs->Emit(OP_CLOSE, 0, top);
            _fs->SetJump(jmp, _fs->Pos());
        } else {
            PatchJumps(jz, _fs->Pos());
            if (endsblock) OptionalSemicolon();
        }
    }

    // while (cond) body compiles to: cond; jump-if-false exit; body: body; test: cond;
    // jump-if-true body; exit (one jump per iteration).
    void WhileStatement() {
        // The condition is parsed once but appears twice in the code: a guard before the loop and
        // the test at its bottom. For example, `while (i < n)` runs one compare-and-jump per
        // iteration.
        Lex();
        Expect('(');
        SQInteger condstart = _fs->Pos();
        CommaExpr();
        Expect(')');
        SQInteger cond = _fs->PopTarget();
        // The condition's instructions are cut out here and re-emitted as two copies through
        // AppendMoved.
        MovedCode condcode = TakeCode(condstart);
        SQInteger from = _fs->Pos();
        AppendMoved(condcode);
        // The first copy skips the loop entirely when the condition is false at entry.
        JumpList exitjumps = EmitCondJumps(cond, false, from);
        SQInteger body = _fs->Pos();
        BeginLoop(false);
        SQInteger top = _fs->LocalCount();
        BodyStatement();
        if (_fs->SetLocalsTop(top)) _fs->Emit(OP_CLOSE, 0, top);
        SQInteger test = _fs->Pos();
        AppendMoved(condcode);
        // The bottom copy jumps back to the body while the condition holds; falling through leaves
        // the loop.
        PatchJumps(EmitCondJumps(cond, true, test), body);
        PatchJumps(exitjumps, _fs->Pos());
        // `continue` goes to the bottom test, and `break` past it.
        EndLoop(test, _fs->Pos());
    }

    // The body runs once before the condition, so there is no guard at entry.
    void DoWhileStatement() {
        Lex();
        SQInteger start = _fs->Pos();
        BeginLoop(false);
        SQInteger top = _fs->LocalCount();
        BodyStatement();
        if (_fs->SetLocalsTop(top)) _fs->Emit(OP_CLOSE, 0, top);
        // The condition's errors name the line of `while`, not the body's last line.
        SQInteger whileline = _lex._tokenline;
        // `while` is required right after the body.
        Expect(TK_WHILE);
        _fs->AddLine(whileline);
        // `continue` lands at the condition, not at the top of the body.
        SQInteger cont = _fs->Pos();
        Expect('(');
        CommaExpr();
        Expect(')');
        // The jump is taken back to the start while the condition is true.
        PatchJumps(EmitCondJumps(_fs->PopTarget(), true, cont), start);
        EndLoop(cont, _fs->Pos());
    }

    // for (init; cond; inc) body compiles to: init; cond; jump-if-false exit; body: body;
    // cont: inc; cond; jump-if-true body; exit. `i++` against a limit at the bottom is one
    // FORLOOP.
    void ForStatement() {
        Lex();
        // Taken before the init clause, so locals it declares live through the whole loop and are
        // dropped after it.
        SQInteger top = _fs->LocalCount();
        Expect('(');
        if (_token == TK_LOCAL)
            LocalDeclStatement();
        else if (_token != ';') {
            CommaExpr();
            _fs->PopTarget();
        }
        Expect(';');
        // The condition and the increment are compiled here but emitted after the body.
        SQInteger condstart = _fs->Pos();
        // Stays -1 when the condition is omitted. The loop then has no exit test and ends with an
        // unconditional jump back.
        SQInteger cond = -1;
        if (_token != ';') {
            CommaExpr();
            cond = _fs->PopTarget();
        }
        // Taken even when the condition is empty; an empty block re-emits nothing.
        MovedCode condcode = TakeCode(condstart);
        Expect(';');
        SQInteger incstart = _fs->Pos();
        if (_token != ')') {
            CommaExpr();
            DiscardValue(_fs->PopTarget());
        }
        Expect(')');
        // The increment is cut out too and re-emitted after the body, at `cont`.
        MovedCode inc = TakeCode(incstart);
        JumpList exitjumps;
        if (cond >= 0) {
            SQInteger from = _fs->Pos();
            AppendMoved(condcode);
            exitjumps = EmitCondJumps(cond, false, from);
        }
        SQInteger body = _fs->Pos();
        BeginLoop(false);
        SQInteger btop = _fs->LocalCount();
        BodyStatement();
        if (_fs->SetLocalsTop(btop)) _fs->Emit(OP_CLOSE, 0, btop);
        SQInteger cont = _fs->Pos();
        // The increment sits at `cont`, so `continue` runs it before the test.
        AppendMoved(inc);
        if (cond >= 0) {
            SQInteger from = _fs->Pos();
            AppendMoved(condcode);
            JumpList back = EmitCondJumps(cond, true, from);
            PatchJumps(back, body);
            // Fusing is tried only when the test produced a single backward jump; a condition with
            // && or || gives several.
            if (back.size() == 1) FuseForLoop(cont, back[0]);
        } else {
            _fs->SetJump(_fs->Emit(OP_JMP, 0, 0), body);
        }
        // The entry guard's jumps land after the whole loop.
        PatchJumps(exitjumps, _fs->Pos());
        EndLoop(cont, _fs->Pos());
        if (_fs->SetLocalsTop(top)) _fs->Emit(OP_CLOSE, 0, top);
    }

    // [cont] x++ / x-- (the whole increment) and [back] the compare-and-jump on x: one FORLOOP.
    void FuseForLoop(SQInteger cont, SQInteger back) {
        // Both instructions must be the last two emitted, adjacent, and rewritable; otherwise the
        // loop is left unfused.
        if (back != cont + 1 || back != _fs->Pos() - 1 || !_fs->CanRewriteLast(2)) return;
        const SQInstruction inc = _fs->At(cont);
        const SQInstruction jmp = _fs->At(back);
        // Only an in-place increment of one register qualifies, which is the form DiscardValue
        // gives `i++` and prefix ++ gives directly.
        if ((inc.op != OP_PINCL && inc.op != OP_INCL) || inc.a0 != inc.a1) return;
        // The step is stored as a signed byte in a3; only +1 and -1 are fused.
        if ((int8_t)inc.a3 != 1 && (int8_t)inc.a3 != -1) return;
        // The comparison must be a compare-and-jump whose left operand is the incremented
        // register.
        if ((jmp.op != OP_JCMP && jmp.op != OP_JCMPK) || jmp.a0 != inc.a1) return;
        // Only the jump-if-true form qualifies, which is what the bottom test of a for loop emits.
        if (!(jmp.a3 & JCMP_IFTRUE)) return;
        // A register compared against itself is left unfused.
        if (jmp.op == OP_JCMP && jmp.a2 == inc.a1) return;
        // The compare kind stays, minus the if-true bit. FORLOOP_LITERAL marks a literal operand
        // (from JCMPK), and FORLOOP_DOWN a step of -1.
        uint8_t flags = (uint8_t)((jmp.a3 & ~JCMP_IFTRUE) | (jmp.op == OP_JCMPK ? FORLOOP_LITERAL : 0) |
                                  ((int8_t)inc.a3 < 0 ? FORLOOP_DOWN : 0));
        // Both instructions and their line entries are removed before the fused instruction is
        // emitted at `cont`.
        _fs->_p->_instructions.resize((size_t)cont);
        _fs->TrimLines(cont);
        SQInteger at = _fs->Emit(OP_FORLOOP, inc.a0, 0, jmp.a2, flags);
        // The offset grows by one because FORLOOP sits one slot earlier than the jump did. For
        // example, a jump at 20 with offset -11 targets 10; FORLOOP at 19 needs -10 for the same
        // target.
        _fs->At(at).a1 = (int32_t)(jmp.a1 + 1);
    }

    // Compiles `foreach (k, v in c)` over four hidden or named locals in consecutive registers:
    // the container, the index, the value and the iterator.
    void ForEachStatement() {
        Lex();
        Expect('(');
        // With one name it is the value, and the index gets a hidden name that scripts cannot
        // write.
        SQObjectPtr idxname, valname = Expect(TK_IDENTIFIER);
        if (_token == ',') {
            idxname = valname;
            Lex();
            valname = Expect(TK_IDENTIFIER);
        } else {
            idxname = _ss->Str("@INDEX@");
        }
        Expect(TK_IN);
        // Taken before the container is compiled, so all four locals are dropped after the loop.
        SQInteger top = _fs->LocalCount();
        CommaExpr();
        Expect(')');
        SQInteger container = _fs->TopTarget();
        // A named local is first copied into a temporary, so the loop's container register is its
        // own rather than the named local's.
        if (_fs->IsNamedLocal(container)) {
            _fs->PopTarget();
            SQInteger t = _fs->PushTarget();
            _fs->Emit(OP_MOVE, t, container);
            container = t;
        }
        _fs->PopTarget();
        // The container register stays reserved as an unnamed local for the loop's life.
        SQInteger creg = _fs->PushLocal(_ss->Str("@CONTAINER@"));
        // The move is skipped when the container's temporary is already the register the hidden
        // local gets.
        if (creg != container) _fs->Emit(OP_MOVE, creg, container);
        SQInteger kreg = _fs->PushLocal(idxname);
        _fs->PushLocal(valname);
        _fs->PushLocal(_ss->Str("@ITERATOR@"));
        // Clears index, value and iterator (three registers from kreg) before the first step.
        _fs->Emit(OP_LOADNULLS, kreg, 3);
        SQInteger start = _fs->Pos();
        // FOREACH and POSTFOREACH both jump out when iteration ends; both are patched below to the
        // code after the loop.
        SQInteger fe = _fs->Emit(OP_FOREACH, creg, 0, kreg);
        SQInteger pfe = _fs->Emit(OP_POSTFOREACH, creg, 0, kreg);
        BeginLoop(false);
        SQInteger btop = _fs->LocalCount();
        BodyStatement();
        if (_fs->SetLocalsTop(btop)) _fs->Emit(OP_CLOSE, 0, btop);
        SQInteger jmp = _fs->Emit(OP_JMP, 0, 0);
        _fs->SetJump(jmp, start);
        _fs->SetJump(fe, _fs->Pos());
        _fs->SetJump(pfe, _fs->Pos());
        // `continue` goes back to the FOREACH step.
        EndLoop(start, _fs->Pos());
        if (_fs->SetLocalsTop(top)) _fs->Emit(OP_CLOSE, 0, top);
    }

    // Compiles a switch as a chain of equality tests. Each failed test jumps to the next case's
    // test. A case body that ends without break falls into the next case's body over that test.
    void SwitchStatement() {
        Lex();
        Expect('(');
        CommaExpr();
        Expect(')');
        Expect('{');
        // The switch value stays on the target stack for the whole switch and is popped after the
        // closing brace.
        SQInteger expr = _fs->TopTarget();
        bool bfirst = true;
        // `tonextcondjmp` is the previous case's jump-when-unequal, and `skipcondjmp` the previous
        // body's jump over the next test. For example, in `case 1: A case 2: B`, A's end jumps
        // past case 2's comparison into B.
        SQInteger tonextcondjmp = -1;
        SQInteger skipcondjmp = -1;
        SQInteger top = _fs->LocalCount();
        BeginLoop(true);
        while (_token == TK_CASE) {
            if (!bfirst) {
                skipcondjmp = _fs->Emit(OP_JMP, 0, 0);
                _fs->SetJump(tonextcondjmp, _fs->Pos());
            }
            Lex();
            Expression();
            Expect(':');
            SQInteger trg = _fs->PopTarget();
            SQInteger eq = _fs->PushTarget();
            // Compares the case value with the switch value into a temporary, which is freed
            // before the conditional jump uses it.
            _fs->Emit(OP_EQ, eq, trg, expr);
            _fs->PopTarget();
            tonextcondjmp = _fs->Emit(OP_JZ, eq, 0);
            if (skipcondjmp >= 0) _fs->SetJump(skipcondjmp, _fs->Pos());
            SQInteger btop = _fs->LocalCount();
            Statements();
            if (_fs->SetLocalsTop(btop)) _fs->Emit(OP_CLOSE, 0, btop);
            bfirst = false;
        }
        // After the last case, a failed test lands here, which is the default or the end. The last
        // body gets a jump that falls through into default, or is patched to the end.
        if (tonextcondjmp >= 0) {
            skipcondjmp = _fs->Emit(OP_JMP, 0, 0);
            _fs->SetJump(tonextcondjmp, _fs->Pos());
        }
        if (_token == TK_DEFAULT) {
            Lex();
            Expect(':');
            if (skipcondjmp >= 0) {
                _fs->SetJump(skipcondjmp, _fs->Pos());
                skipcondjmp = -1;
            }
            SQInteger btop = _fs->LocalCount();
            Statements();
            if (_fs->SetLocalsTop(btop)) _fs->Emit(OP_CLOSE, 0, btop);
        }
        if (skipcondjmp >= 0) _fs->SetJump(skipcondjmp, _fs->Pos());
        Expect('}');
        _fs->PopTarget();
        // The continue target is unused: a switch's continues go to the enclosing loop.
        EndLoop(0, _fs->Pos());
        // Locals of the switch are dropped without OP_CLOSE.
        _fs->SetLocalsTop(top);
    }

    // `local function f()` or a list like `local a = 1, b`. Each name becomes a local in
    // declaration order.
    void LocalDeclStatement() {
        Lex();
        if (_token == TK_FUNCTION) {
            Lex();
            SQObjectPtr name = Expect(TK_IDENTIFIER);
            Expect('(');
            // The local is declared only after the body is compiled, so inside the body the name
            // does not resolve to this local.
            CreateFunction(name, false);
            SQInteger t = _fs->PopTarget();
            SQInteger l = _fs->PushLocal(name);
            if (t != l) _fs->Emit(OP_MOVE, l, t);
            return;
        }
        do {
            SQObjectPtr name = Expect(TK_IDENTIFIER);
            if (_token == '=') {
                Lex();
                // The initializer is compiled before the name is declared, so `local x = x` reads
                // the outer `x`.
                Expression();
                SQInteger src = _fs->PopTarget();
                SQInteger dest = _fs->PushLocal(name);
                // EmitMove lets the instruction that computed the value write the local directly.
                EmitMove(dest, src);
            } else {
                SQInteger dest = _fs->PushLocal(name);
                // A local with no initializer starts as null.
                _fs->Emit(OP_LOADNULLS, dest, 1);
            }
            if (_token != ',') break;
            Lex();
        } while (true);
    }

    // `function a::b::c()` creates slot `c` in the object reached from register 0 (`this`) by
    // getting `a`, then `b`. A plain `function f()` creates `f` in `this`.
    void FunctionStatement() {
        Lex();
        SQObjectPtr id = Expect(TK_IDENTIFIER);
        _fs->PushTarget(0);
        _fs->PushTarget();
        _fs->Emit(OP_LOAD, _fs->TopTarget(), _fs->GetLiteral(id));
        if (_token == TK_DOUBLE_COLON) {
            while (_token == TK_DOUBLE_COLON) {
                // Each `::` turns the pending object and key into the next object and loads the
                // following name as its key.
                SQInteger key = _fs->PopTarget();
                SQInteger obj = _fs->PopTarget();
                SQInteger t = _fs->PushTarget();
                _fs->Emit(OP_GET, t, obj, key);
                Lex();
                id = Expect(TK_IDENTIFIER);
                _fs->PushTarget();
                _fs->Emit(OP_LOAD, _fs->TopTarget(), _fs->GetLiteral(id));
            }
        }
        Expect('(');
        CreateFunction(id, false);
        // The object, key and closure on the target stack become one NEWSLOT, then its result is
        // popped.
        EmitNewSlot(false);
        _fs->PopTarget();
    }

    // obj, key, val on the target stack -> NEWSLOT; leaves the value target.
    void EmitNewSlot(bool isclassmember) {
        // Operands are popped in reverse order of pushing. The result target then takes the lowest
        // freed register, the object's.
        SQInteger val = _fs->PopTarget();
        SQInteger key = _fs->PopTarget();
        SQInteger obj = _fs->PopTarget();
        (void)isclassmember;
        SQInteger t = _fs->PushTarget();
        _fs->Emit(OP_NEWSLOT, t, obj, key, val);
    }

    // The class name is parsed as an unevaluated lvalue. Locals and outers are refused, a plain
    // name becomes a slot in `this`, and `a.b` a slot in `a`.
    void ClassStatement() {
        Lex();
        ExpState es = _es;
        _es = ExpState();
        _es.donot_get = true;
        PrefixedExpr();
        if (_es.etype == E_EXPR) Error("invalid class name");
        if (_es.etype == E_LOCAL || _es.etype == E_OUTER)
            Error("cannot create a class in a local with the syntax(class <local>)");
        // The slot is created in register 0, as for a function statement.
        if (_es.etype == E_NAME) {
            _fs->PushTarget(0);
            _fs->PushTarget();
            _fs->Emit(OP_LOAD, _fs->TopTarget(), _es.epos);
        } else if (_es.etype != E_OBJECT) {
            Error("invalid class name");
        }
        _es = es;
        // The outer expression state is restored before the class body, which parses expressions
        // of its own.
        ClassExp();
        EmitNewSlot(false);
        _fs->PopTarget();
    }

    // Optional `extends` base and `</ ... />` attributes are compiled into registers, then
    // OP_CLASS gets -1 or SQ_NOREG when either is absent.
    void ClassExp() {
        SQInteger base = -1;
        SQInteger attrs = SQ_NOREG;
        if (_token == TK_EXTENDS) {
            Lex();
            Expression();
            base = _fs->TopTarget();
        }
        if (_token == TK_ATTR_OPEN) {
            Lex();
            TableLiteral(TK_ATTR_CLOSE);
            attrs = _fs->TopTarget();
        }
        Expect('{');
        // Popped in reverse push order, so the class's target can reuse the lowest of the freed
        // registers.
        if (attrs != SQ_NOREG) _fs->PopTarget();
        if (base != -1) _fs->PopTarget();
        SQInteger t = _fs->PushTarget();
        _fs->Emit(OP_CLASS, t, base, attrs);
        // A class body separates members with ';' and ends at '}'.
        ParseTableOrClass(';', '}');
    }

    // A table constructor (after its opening token) into a new target. The table is made with
    // room for its entries, since the order foreach sees depends on the table's size.
    void TableLiteral(SQInteger terminator) {
        // The entry count is unknown until the body is parsed, so it is patched into a1
        // afterwards.
        SQInteger at = _fs->Emit(OP_NEWTABLE, _fs->PushTarget(), 0);
        _fs->At(at).a1 = (int32_t)ParseTableOrClass(',', terminator);
    }

    // Members of a table constructor or class body; the object is TopTarget. Returns their count.
    SQInteger ParseTableOrClass(SQInteger separator, SQInteger terminator) {
        SQInteger obj = _fs->TopTarget();
        // ';' as the separator is what marks a class body.
        bool isclass = separator == ';';
        SQInteger count = 0;
        while (_token != terminator) {
            count++;
            bool hasattrs = false;
            bool isstatic = false;
            if (isclass) {
                // Attributes come first, then `static`, then the member itself.
                if (_token == TK_ATTR_OPEN) {
                    Lex();
                    TableLiteral(TK_ATTR_CLOSE);
                    hasattrs = true;
                }
                if (_token == TK_STATIC) {
                    isstatic = true;
                    Lex();
                }
            }
            switch (_token) {
                case TK_FUNCTION:
                case TK_CONSTRUCTOR: {
                    SQInteger tk = _token;
                    Lex();
                    // A `constructor` member is keyed by the shared constructor name.
                    SQObjectPtr id = tk == TK_FUNCTION ? Expect(TK_IDENTIFIER) : _ss->_constructorname;
                    _fs->PushTarget();
                    _fs->Emit(OP_LOAD, _fs->TopTarget(), _fs->GetLiteral(id));
                    Expect('(');
                    CreateFunction(id, false);
                    break;
                }
                // `[expr] = value` takes a computed key.
                case '[':
                    Lex();
                    CommaExpr();
                    Expect(']');
                    Expect('=');
                    Expression();
                    break;
                // Only tables take `"key": value`. In a class, a string literal falls to the
                // identifier form and fails there.
                case TK_STRING_LITERAL:
                    if (!isclass) {
                        SQObjectPtr id = Expect(TK_STRING_LITERAL);
                        _fs->PushTarget();
                        _fs->Emit(OP_LOAD, _fs->TopTarget(), _fs->GetLiteral(id));
                        Expect(':');
                        Expression();
                        break;
                    }
                    [[fallthrough]];
                default: {
                    SQObjectPtr id = Expect(TK_IDENTIFIER);
                    _fs->PushTarget();
                    _fs->Emit(OP_LOAD, _fs->TopTarget(), _fs->GetLiteral(id));
                    Expect('=');
                    Expression();
                }
            }
            // The separator is optional, so members may also be separated by newlines alone.
            if (_token == separator) Lex();
            SQInteger val = _fs->PopTarget();
            SQInteger key = _fs->PopTarget();
            // The attributes table was pushed before the key, so it is popped last.
            if (hasattrs) _fs->PopTarget();
            if (isclass) {
                SQInteger flags = (hasattrs ? NEWSLOTA_ATTRS : 0) | (isstatic ? NEWSLOTA_STATIC : 0);
                // Flags tell NEWSLOTA whether attributes are present and whether the member is
                // static.
                _fs->Emit(OP_NEWSLOTA, flags, obj, key, val);
            } else {
                // SQ_NOREG: a table entry's slot result is not kept.
                _fs->Emit(OP_NEWSLOT, SQ_NOREG, obj, key, val);
            }
        }
        // Consumes the terminator the loop stopped at.
        Lex();  // the terminator
        return count;
    }

    // Reads a literal for `const` and enum values. A leading '-' is only allowed before a number.
    SQObjectPtr ExpectScalar() {
        SQObjectPtr val;
        switch (_token) {
            case TK_INTEGER:
                val = SQObjectPtr(_lex._nvalue);
                break;
            case TK_FLOAT:
                val = SQObjectPtr(_lex._fvalue);
                break;
            case TK_STRING_LITERAL:
                val = _ss->Str(_lex._svalue.data(), (SQInteger)_lex._svalue.size());
                break;
            case '-':
                Lex();
                if (_token == TK_INTEGER)
                    val = SQObjectPtr((SQInteger)(0u - (uint32_t)_lex._nvalue));
                else if (_token == TK_FLOAT)
                    val = SQObjectPtr(-_lex._fvalue);
                else
                    Error("scalar expected : integer,float");
                break;
            default:
                Error("scalar expected : integer,float or string");
        }
        Lex();
        return val;
    }

    // Builds the enum's table at compile time and stores it in the shared constants, where later
    // code, including other sources compiled on this state, finds it. Members without `=` count
    // from 0 among themselves. For example, `enum E { A, B = 10, C }` gives A=0, B=10, C=1.
    void EnumStatement() {
        Lex();
        SQObjectPtr id = Expect(TK_IDENTIFIER);
        Expect('{');
        SQObjectPtr table(OT_TABLE, sq_newtable_obj(_ss));
        SQInteger nval = 0;
        while (_token != '}') {
            SQObjectPtr key = Expect(TK_IDENTIFIER);
            SQObjectPtr val;
            if (_token == '=') {
                Lex();
                val = ExpectScalar();
            } else {
                val = SQObjectPtr(nval++);
            }
            _table(table)->NewSlot(key, val);
            if (_token == ',') Lex();
        }
        // A second enum or const with the same name goes through the same NewSlot call.
        _table(_ss->_consts)->NewSlot(id, table);
        Lex();
    }

    // `const name = scalar` only records the value. It emits no code, and uses are replaced by the
    // value.
    void ConstStatement() {
        Lex();
        SQObjectPtr id = Expect(TK_IDENTIFIER);
        Expect('=');
        SQObjectPtr val = ExpectScalar();
        OptionalSemicolon();
        _table(_ss->_consts)->NewSlot(id, val);
    }

    // The catch variable must land in the register recorded by PUSHTRAP, which is the first free
    // local at the `try`.
    void TryCatchStatement() {
        Lex();
        SQInteger trapreg = _fs->LocalCount();
        SQInteger trap = _fs->Emit(OP_PUSHTRAP, trapreg, 0);
        // The trap count makes break and continue pop traps, and keeps MarkTailCall from
        // tail-calling inside the try body.
        _fs->_traps++;
        Statement();
        _fs->_traps--;
        // A normal end of the try body pops its one trap and jumps over the catch.
        _fs->Emit(OP_POPTRAP, 0, 1);
        SQInteger jmp = _fs->Emit(OP_JMP, 0, 0);
        // The trap's target is the catch code that follows.
        _fs->SetJump(trap, _fs->Pos());
        Expect(TK_CATCH);
        Expect('(');
        SQObjectPtr exid = Expect(TK_IDENTIFIER);
        Expect(')');
        SQInteger top = _fs->LocalCount();
        SQInteger exreg = _fs->PushLocal(exid);
        // The catch variable is the first local declared after the `try`, so it should get
        // trapreg; anything else is reported as an internal error.
        if (exreg != trapreg) Error("internal compiler error: catch register");
        Statement();
        if (_fs->SetLocalsTop(top)) _fs->Emit(OP_CLOSE, 0, top);
        _fs->SetJump(jmp, _fs->Pos());
    }

    // ---- functions ----------------------------------------------------------------------------

    // A returned call that ends the return's expression, in a nested function and outside any try,
    // becomes a tail call (the callee's frame replaces the caller's).
    void MarkTailCall(SQInteger first, SQInteger r) {
        // `last > first` ensures the call belongs to this return expression. `_parent` being set
        // excludes the main function. The call's result must be the returned register.
        SQInteger last = _fs->Pos() - 1;
        if (_fs->_parent && _fs->_traps == 0 && last > first && _fs->At(last).op == OP_CALL && _fs->At(last).a0 == r)
            _fs->At(last).op = OP_TAILCALL;
    }

    // A jump to a return is the return itself (`return c ? a : b` leaves each arm directly).
    // The copy keeps the line of the return it stands for.
    static void ShortcutJumpsToReturns(SQFunctionProto* p) {
        // For example, a JMP at 10 with offset 5 targets 16; if 16 is a RETURN, it is copied to
        // 10.
        std::vector<SQInstruction>& code = p->_instructions;
        std::vector<SQInteger> lines;
        for (size_t at = 0; at < code.size(); at++) {
            if (code[at].op != OP_JMP) continue;
            SQInteger t = (SQInteger)at + 1 + code[at].a1;
            if (t < 0 || t >= (SQInteger)code.size() || code[(size_t)t].op != OP_RETURN) continue;
            code[at] = code[(size_t)t];
            // The per-instruction lines are built only once a jump was replaced, so unchanged
            // functions keep their table as it is.
            if (lines.empty()) lines = LinesPerInstruction(p);
            lines[at] = lines[(size_t)t];
        }
        if (lines.empty()) return;
        p->_lineinfos.clear();
        SQInteger last = 0;  // no entry reads as line 0
        for (size_t at = 0; at < lines.size(); at++) {
            // The table is rebuilt run-length: an entry only where the line changes.
            if (lines[at] != last) p->_lineinfos.push_back(SQLineInfo{lines[at], (SQInteger)at});
            last = lines[at];
        }
    }
    static std::vector<SQInteger> LinesPerInstruction(const SQFunctionProto* p) {
        std::vector<SQInteger> lines(p->_instructions.size(), 0);
        size_t e = 0;
        SQInteger line = 0;
        for (size_t at = 0; at < lines.size(); at++) {
            for (; e < p->_lineinfos.size() && p->_lineinfos[e]._op <= (SQInteger)at; e++)
                line = p->_lineinfos[e]._line;
            lines[at] = line;
        }
        return lines;
    }

    void CreateFunction(const SQObjectPtr& name, bool lambda) {
        // the closure reader takes back functions nested this deep
        struct FunctionDepth {
            int& d;
            ~FunctionDepth() { d--; }
        } depth{++_funcdepth};
        if (_funcdepth > kSQMaxFunctionNesting) Error("expression too deeply nested");
        SQFuncState* parent = _fs;
        SQFuncState fs(_ss, parent);
        fs._p->_name = name;
        fs._p->_sourcename = _sourcename;
        // `this` is local 0 and the first parameter of every function.
        fs.PushLocal(_ss->_thisname);
        fs._p->_parameters.push_back(_ss->_thisname);
        std::vector<SQInteger> defregs;
        bool hasdefaults = false;
        while (_token != ')') {
            // `...` must be the last parameter, and cannot follow defaults.
            if (_token == TK_VARPARAMS) {
                if (hasdefaults)
                    Error("function with default parameters cannot have variable number of parameters");
                fs._p->_varparams = true;
                fs.PushLocal(_ss->_vargvname);
                Lex();
                if (_token != ')') Error("expected ')'");
                break;
            }
            SQObjectPtr pname = Expect(TK_IDENTIFIER);
            fs.PushLocal(pname);
            fs._p->_parameters.push_back(pname);
            if (_token == '=') {
                Lex();
                hasdefaults = true;
                // Default values are compiled in the enclosing function, and their registers stay
                // on its target stack until the closure is made.
                _fs = parent;
                Expression();
                // A named local is copied into a temporary, so each default has a register of its
                // own.
                MoveIfCurrentTargetIsLocal();
                defregs.push_back(_fs->TopTarget());
                _fs = &fs;
            } else if (hasdefaults) {
                // Once one parameter has a default, every later one needs one.
                Error("expected '='");
            }
            if (_token == ',') {
                Lex();
            } else if (_token != ')') {
                Error("expected ')' or ','");
            }
        }
        Expect(')');
        // The prototype records the enclosing function's registers holding the defaults.
        for (SQInteger r : defregs) fs._p->_defaultparams.push_back(r);
        _fs = &fs;
        // `@(a) expr` compiles its single expression as the returned value, so it can also become
        // a tail call.
        if (lambda) {
            SQInteger first = fs.Pos();
            Expression();
            SQInteger r = fs.PopTarget();
            MarkTailCall(first, r);
            fs.Emit(OP_RETURN, 1, r);
        } else {
            if (_token != '{') Error("expected '{'");
            Lex();
            Statements();
            Expect('}');
            fs.Emit(OP_RETURN, SQ_NOREG, 0);
        }
        fs.SetLocalsTop(0);
        ShortcutJumpsToReturns(fs._p);
        fs._p->Finish();
        _fs = parent;
        // The index of the new prototype in the parent's list, which OP_CLOSURE refers to.
        SQInteger idx = (SQInteger)parent->_p->_functions.size();
        parent->_p->_functions.push_back(fs._protoobj);
        // The defaults' registers are released, so the closure's target takes the lowest of them.
        for (size_t i = 0; i < defregs.size(); i++) parent->PopTarget();
        SQInteger t = parent->PushTarget();
        parent->Emit(OP_CLOSURE, t, idx);
    }

    // ---- expressions --------------------------------------------------------------------------

    void CommaExpr() {
        // The value of the last expression is the result. Earlier values are popped as each comma
        // is read.
        for (Expression(); _token == ',';) {
            _fs->PopTarget();
            Lex();
            Expression();
        }
    }

    static bool IsAssignOp(SQInteger t) {
        return t == '=' || t == TK_NEWSLOT || t == TK_PLUSEQ || t == TK_MINUSEQ || t == TK_MULEQ ||
               t == TK_DIVEQ || t == TK_MODEQ;
    }

    // Limits recursion on hostile input. Every cycle of the descent passes one of these:
    // statements, expressions, prefix operators and the right operands of || and &&.
    struct DepthGuard {
        Compiler* c;
        // Raises the current depth, and refuses past kSQMaxNesting. Every level entered is also
        // counted in _levels, and the maximum reached in _deepest, for the step budget.
        explicit DepthGuard(Compiler* cc) : c(cc) {
            if (++c->_depth > kSQMaxNesting) c->Error("expression too deeply nested");
            c->_levels++;
            if (c->_depth > c->_deepest) c->_deepest = c->_depth;
        }
        ~DepthGuard() { c->_depth--; }
    };

    // One level of the descent: counted against the nesting limit, and continued on a fresh
    // stack when the thread's stack runs low, so deep nesting never exhausts a thread's stack
    // (a worker's small one included).
    template <class F>
    void Nested(F f) {
        // The depth is counted whether the level runs here or on a helper thread.
        DepthGuard guard(this);
        if (!StackRunsLow()) {
            f();
        } else if (!RunOnFreshStack(f)) {
            Error("expression too deeply nested");
        }
    }

    void Expression() {
        Nested([this] { ExpressionLevel(); });
    }

    // Parses one full expression, with assignment and `?:` handled here. Starting with `lhs` set
    // lets a bare lvalue stay pending, so an assignment operator can still use it.
    void ExpressionLevel() {
        ExpState es = _es;
        _es = ExpState();
        _es.lhs = true;
        LogicalOrExp();
        switch (_token) {
            case '=':
            case TK_NEWSLOT:
            case TK_MINUSEQ:
            case TK_PLUSEQ:
            case TK_MULEQ:
            case TK_DIVEQ:
            case TK_MODEQ: {
                SQInteger op = _token;
                ExpState ds = _es;
                // An assignment needs a pending lvalue; a computed value or `base` is refused.
                if (ds.etype == E_EXPR) Error("can't assign expression");
                if (ds.etype == E_BASE) Error("'base' cannot be modified");
                Lex();
                Expression();
                switch (op) {
                    case TK_NEWSLOT:
                        // `obj.k <- v` creates or replaces the slot in `obj`.
                        if (ds.etype == E_OBJECT) {
                            EmitNewSlot(false);
                        } else if (ds.etype == E_NAME) {
                            SQInteger val = _fs->TopTarget();
                            SQInteger key = _fs->PushTarget();
                            _fs->Emit(OP_LOAD, key, ds.epos);
                            _fs->PopTarget();
                            _fs->PopTarget();
                            SQInteger t = _fs->PushTarget();
                            // key and val are both read before t is written
                            _fs->Emit(OP_NEWSLOT, t, 0, key, val);
                        } else {
                            Error("can't 'create' a local slot");
                        }
                        break;
                    case '=':
                        EmitAssign(ds);
                        break;
                    default:
                        EmitCompound(op, ds);
                        break;
                }
                break;
            }
            // `c ? a : b`. The condition's register is popped, so the result may reuse it, and
            // both arms are moved into that one target.
            case '?': {
                Lex();
                SQInteger cond = _fs->PopTarget();
                // A false condition jumps to the second arm; the first arm ends with a jump past
                // the second.
                SQInteger jz = EmitJumpIfFalse(cond);
                SQInteger trg = _fs->PushTarget();
                Expression();
                SQInteger first = _fs->PopTarget();
                EmitMove(trg, first);
                SQInteger jmp = _fs->Emit(OP_JMP, 0, 0);
                _fs->SetJump(jz, _fs->Pos());
                Expect(':');
                Expression();
                SQInteger second = _fs->PopTarget();
                EmitMove(trg, second);
                _fs->SetJump(jmp, _fs->Pos());
                break;
            }
            default:
                break;
        }
        _es = es;
    }

    // Emits `=` for the pending lvalue and leaves the assigned value as the expression's result. A
    // local assignment leaves the local itself as the target.
    void EmitAssign(const ExpState& ds) {
        switch (ds.etype) {
            case E_LOCAL: {
                SQInteger src = _fs->PopTarget();
                SQInteger dst = _fs->TopTarget();
                EmitMove(dst, src);
                break;
            }
            case E_OBJECT: {
                SQInteger val = _fs->PopTarget();
                SQInteger key = _fs->PopTarget();
                SQInteger obj = _fs->PopTarget();
                SQInteger t = _fs->PushTarget();
                // SET writes its result to a new target, which takes the object's register.
                _fs->Emit(OP_SET, t, obj, key, val);
                break;
            }
            case E_OUTER: {
                SQInteger src = _fs->PopTarget();
                SQInteger t = _fs->PushTarget();
                _fs->Emit(OP_SETOUTER, t, ds.epos, src);
                break;
            }
            case E_NAME: {
                SQInteger src = _fs->PopTarget();
                SQInteger t = _fs->PushTarget();
                _fs->Emit(OP_SETNAME, t, ds.epos, src);
                break;
            }
            default:
                Error("can't assign expression");
        }
    }

    // Both the operator and its compound form map to the opcode; anything else, meaning '%' and
    // %=, gives OP_MOD.
    static uint8_t ArithOpcode(SQInteger tok) {
        switch (tok) {
            case TK_PLUSEQ:
            case '+':
                return OP_ADD;
            case TK_MINUSEQ:
            case '-':
                return OP_SUB;
            case TK_MULEQ:
            case '*':
                return OP_MUL;
            case TK_DIVEQ:
            case '/':
                return OP_DIV;
            default:
                return OP_MOD;
        }
    }
    // Compound assignment on an object passes the operator as a character; anything else gives
    // '%'.
    static SQInteger ArithChar(SQInteger tok) {
        switch (tok) {
            case TK_PLUSEQ:
                return '+';
            case TK_MINUSEQ:
                return '-';
            case TK_MULEQ:
                return '*';
            case TK_DIVEQ:
                return '/';
            default:
                return '%';
        }
    }

    // Emits `+=` and the like. A local is updated in place, and an object slot uses one COMPARITH.
    // An outer or a name is read into a temporary, combined, and written back.
    void EmitCompound(SQInteger op, const ExpState& ds) {
        switch (ds.etype) {
            case E_LOCAL: {
                SQInteger val = _fs->PopTarget();
                SQInteger dst = _fs->TopTarget();
                _fs->Emit(ArithOpcode(op), dst, dst, val);
                break;
            }
            case E_OBJECT: {
                SQInteger val = _fs->PopTarget();
                SQInteger key = _fs->PopTarget();
                SQInteger obj = _fs->PopTarget();
                SQInteger t = _fs->PushTarget();
                // Object and key registers share one operand: object in the high 16 bits, key in
                // the low. For example, 3 and 5 give 0x30005.
                _fs->Emit(OP_COMPARITH, t, (obj << 16) | key, val, ArithChar(op));
                break;
            }
            case E_OUTER:
            case E_NAME: {
                SQInteger val = _fs->TopTarget();
                SQInteger t = _fs->PushTarget();
                if (ds.etype == E_OUTER)
                    _fs->Emit(OP_GETOUTER, t, ds.epos);
                else
                    _fs->Emit(OP_GETNAME, t, ds.epos);
                _fs->Emit(ArithOpcode(op), t, t, val);
                // the stored value also lands in a temporary val's register, which the
                // expression's value takes over
                SQInteger res = _fs->IsNamedLocal(val) ? t : val;
                if (ds.etype == E_OUTER)
                    _fs->Emit(OP_SETOUTER, res, ds.epos, t);
                else
                    _fs->Emit(OP_SETNAME, res, ds.epos, t);
                // Both the temporary and the value's register are freed, and the result lands in
                // one new target.
                _fs->PopTarget();
                _fs->PopTarget();
                SQInteger r = _fs->PushTarget();
                if (r != res) _fs->Emit(OP_MOVE, r, res);
                break;
            }
            default:
                Error("can't assign expression");
        }
    }

    // Parses the right operand with `next`, then emits `op` on the two registers into a new
    // target. An integer literal on the right becomes an immediate: `a + 1` gives ADDI with 1 in
    // place of a LOADINT. For ADDI, a3 holds the arithmetic opcode's distance from OP_ADD.
    template <class F>
    void BinOp(uint8_t op, F next, SQInteger a3 = 0) {
        Lex();
        _es.lhs = false;
        next();
        SQInteger r = _fs->PopTarget();
        SQInteger l = _fs->PopTarget();
        SQInteger imm;
        bool arith = op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV || op == OP_MOD;
        // Skipped when both operands share a register.
        if ((arith || op == OP_BITW) && r != l && TakeIntConstant(r, imm)) {
            // an integer literal on the right becomes an immediate operand
            SQInteger t = _fs->PushTarget();
            if (arith)
                _fs->Emit(OP_ADDI, t, imm, l, op - OP_ADD);
            else
                _fs->Emit(OP_BITWI, t, imm, l, a3);
            return;
        }
        SQInteger t = _fs->PushTarget();
        _fs->Emit(op, t, l, r, a3);
    }

    // Short-circuit `||`. OP_OR jumps past the right operand, and the result is the left value
    // when that jump is taken. The right side recurses, so `a || b || c` nests to the right.
    void LogicalOrExp() {
        LogicalAndExp();
        for (;;) {
            if (_token != TK_OR) return;
            SQInteger first = _fs->PopTarget();
            SQInteger trg = _fs->PushTarget();
            // The jump offset is patched once the right operand's code is in place.
            SQInteger j = _fs->Emit(OP_OR, trg, 0, first);
            Lex();
            _es.lhs = false;
            Nested([this] { LogicalOrExp(); });
            SQInteger second = _fs->PopTarget();
            EmitMove(trg, second);
            _fs->SetJump(j, _fs->Pos());
            // An `||` result is never an lvalue.
            _es.etype = E_EXPR;
        }
    }

    // Same layout as `||`, with OP_AND jumping past the right operand.
    void LogicalAndExp() {
        InExp();
        for (;;) {
            if (_token != TK_AND) return;
            SQInteger first = _fs->PopTarget();
            SQInteger trg = _fs->PushTarget();
            SQInteger j = _fs->Emit(OP_AND, trg, 0, first);
            Lex();
            _es.lhs = false;
            Nested([this] { LogicalAndExp(); });
            SQInteger second = _fs->PopTarget();
            EmitMove(trg, second);
            _fs->SetJump(j, _fs->Pos());
            _es.etype = E_EXPR;
        }
    }

    // `in` and `instanceof` bind just above `&&`, below every comparison and bitwise operator.
    void InExp() {
        // Both operands of `in` and `instanceof` are bitwise-or expressions, and chains are
        // left-associative.
        BitwiseOrExp();
        for (;;) {
            switch (_token) {
                case TK_IN:
                    BinOp(OP_IN, [this] { BitwiseOrExp(); });
                    break;
                case TK_INSTANCEOF:
                    BinOp(OP_INSTANCEOF, [this] { BitwiseOrExp(); });
                    break;
                default:
                    return;
            }
            _es.etype = E_EXPR;
        }
    }
    // Each bitwise level below calls the next tighter one. Integer literals on the right become
    // BITWI immediates through BinOp.
    void BitwiseOrExp() {
        BitwiseXorExp();
        while (_token == '|') {
            BinOp(
                OP_BITW, [this] { BitwiseXorExp(); }, BW_OR);
            _es.etype = E_EXPR;
        }
    }
    void BitwiseXorExp() {
        BitwiseAndExp();
        while (_token == '^') {
            BinOp(
                OP_BITW, [this] { BitwiseAndExp(); }, BW_XOR);
            _es.etype = E_EXPR;
        }
    }
    void BitwiseAndExp() {
        EqExp();
        while (_token == '&') {
            BinOp(
                OP_BITW, [this] { EqExp(); }, BW_AND);
            _es.etype = E_EXPR;
        }
    }
    // `<=>` is a CMP with the three-way kind. EmitCondJump will not fuse it into a jump, since its
    // result is not a truth value.
    void EqExp() {
        CompExp();
        for (;;) {
            switch (_token) {
                case TK_EQ:
                    BinOp(OP_EQ, [this] { CompExp(); });
                    break;
                case TK_NE:
                    BinOp(OP_NE, [this] { CompExp(); });
                    break;
                case TK_3WAYSCMP:
                    BinOp(
                        OP_CMP, [this] { CompExp(); }, CMP_3W);
                    break;
                default:
                    return;
            }
            _es.etype = E_EXPR;
        }
    }
    // Relational comparisons, each a CMP with its kind in a3, bind tighter than equality.
    void CompExp() {
        ShiftExp();
        for (;;) {
            switch (_token) {
                case '>':
                    BinOp(
                        OP_CMP, [this] { ShiftExp(); }, CMP_G);
                    break;
                case '<':
                    BinOp(
                        OP_CMP, [this] { ShiftExp(); }, CMP_L);
                    break;
                case TK_GE:
                    BinOp(
                        OP_CMP, [this] { ShiftExp(); }, CMP_GE);
                    break;
                case TK_LE:
                    BinOp(
                        OP_CMP, [this] { ShiftExp(); }, CMP_LE);
                    break;
                default:
                    return;
            }
            _es.etype = E_EXPR;
        }
    }
    // Shifts bind tighter than comparisons and looser than + and -.
    void ShiftExp() {
        PlusExp();
        for (;;) {
            switch (_token) {
                case TK_USHIFTR:
                    BinOp(
                        OP_BITW, [this] { PlusExp(); }, BW_USHR);
                    break;
                case TK_SHIFTL:
                    BinOp(
                        OP_BITW, [this] { PlusExp(); }, BW_SHL);
                    break;
                case TK_SHIFTR:
                    BinOp(
                        OP_BITW, [this] { PlusExp(); }, BW_SHR);
                    break;
                default:
                    return;
            }
            _es.etype = E_EXPR;
        }
    }
    // The opcode is chosen before BinOp advances past the operator.
    void PlusExp() {
        MultExp();
        for (;;) {
            switch (_token) {
                case '+':
                case '-':
                    BinOp(ArithOpcode(_token), [this] { MultExp(); });
                    break;
                default:
                    return;
            }
            _es.etype = E_EXPR;
        }
    }
    // `*`, `/` and `%` bind tightest of the binary operators, right above prefixed expressions.
    void MultExp() {
        PrefixedExpr();
        for (;;) {
            switch (_token) {
                case '*':
                case '/':
                case '%':
                    BinOp(ArithOpcode(_token), [this] { PrefixedExpr(); });
                    break;
                default:
                    return;
            }
            _es.etype = E_EXPR;
        }
    }

    // Evaluates a pending lvalue into a register.
    void Materialize() {
        // An object slot whose key is a string literal loaded just before becomes one GETK with
        // the literal index, and the LOAD is removed. Other keys use GET. Locals, `base` and
        // computed values already sit in a register and are left as they are.
        switch (_es.etype) {
            case E_OBJECT: {
                SQInteger key = _fs->PopTarget();
                SQInteger obj = _fs->PopTarget();
                SQInteger t = _fs->PushTarget();
                SQInteger last = _fs->Pos() - 1;
                // The key must be a temporary the LOAD just wrote, distinct from the object, and
                // the literal must be a string.
                if (last >= 0 && _fs->At(last).op == OP_LOAD && _fs->At(last).a0 == key && key != obj &&
                    !_fs->IsNamedLocal(key) &&
                    _fs->_p->_literals[(size_t)_fs->At(last).a1]._type == OT_STRING) {
                    SQInteger lit = _fs->At(last).a1;
                    _fs->_p->_instructions.pop_back();
                    _fs->Emit(OP_GETK, t, lit, obj);
                } else {
                    _fs->Emit(OP_GET, t, obj, key);
                }
                break;
            }
            // Outer variables and names are read into a new target.
            case E_OUTER:
                _fs->Emit(OP_GETOUTER, _fs->PushTarget(), _es.epos);
                break;
            case E_NAME:
                _fs->Emit(OP_GETNAME, _fs->PushTarget(), _es.epos);
                break;
            default:
                break;
        }
        _es.etype = E_EXPR;
        _es.isbase = false;
    }

    // Instructions whose a0 is only their result, written after every operand is read.
    static bool WritesOnlyTarget(uint8_t op) {
        // EmitMove uses this list to redirect such an instruction's result straight to the move's
        // destination.
        switch (op) {
            case OP_LOAD:
            case OP_LOADINT:
            case OP_LOADFLOAT:
            case OP_LOADBOOL:
            case OP_LOADROOT:
            case OP_MOVE:
            case OP_GET:
            case OP_GETK:
            case OP_GETNAME:
            case OP_GETOUTER:
            case OP_ADD:
            case OP_SUB:
            case OP_MUL:
            case OP_DIV:
            case OP_MOD:
            case OP_ADDI:
            case OP_BITW:
            case OP_BITWI:
            case OP_EQ:
            case OP_NE:
            case OP_CMP:
            case OP_NOT:
            case OP_NEG:
            case OP_BWNOT:
            case OP_TYPEOF:
            case OP_INSTANCEOF:
            case OP_IN:
                return true;
            default:
                return false;
        }
    }

    // dst = src, where src is a temporary the caller is done with: the instruction that just
    // computed src writes dst instead when nothing jumps between it and the move.
    void EmitMove(SQInteger dst, SQInteger src) {
        // For example, ADD t, a, b followed by MOVE x, t becomes ADD x, a, b. A named local as
        // source is always moved, since its register must keep its value.
        if (dst == src) return;
        if (!_fs->IsNamedLocal(src) && _fs->CanRewriteLast(1)) {
            SQInstruction& last = _fs->At(_fs->Pos() - 1);
            if (last.a0 == src && WritesOnlyTarget(last.op)) {
                last.a0 = (uint8_t)dst;
                return;
            }
        }
        _fs->Emit(OP_MOVE, dst, src);
    }

    // The integer a LOADINT just put in temporary reg, taken back out of the code.
    bool TakeIntConstant(SQInteger reg, SQInteger& value) {
        // Refused for a named local, or when the last instruction cannot be rewritten.
        if (_fs->IsNamedLocal(reg) || !_fs->CanRewriteLast(1)) return false;
        const SQInstruction& last = _fs->At(_fs->Pos() - 1);
        if (last.op != OP_LOADINT || last.a0 != reg) return false;
        // The integer sits in a1 of the LOADINT, which is removed so the caller can use the value
        // as an immediate.
        value = last.a1;
        _fs->_p->_instructions.pop_back();
        return true;
    }

    // The number a LOADINT/LOADFLOAT just put in temporary reg, taken back out of the code as a
    // literal index below 256.
    bool TakeNumberLiteral(SQInteger reg, SQInteger& lit) {
        // Like TakeIntConstant, but the number is turned into a literal index for JCMPK. An index
        // above 255 is refused and the LOADINT/LOADFLOAT stays in the code.
        if (_fs->IsNamedLocal(reg) || !_fs->CanRewriteLast(1)) return false;
        const SQInstruction& last = _fs->At(_fs->Pos() - 1);
        if ((last.op != OP_LOADINT && last.op != OP_LOADFLOAT) || last.a0 != reg) return false;
        SQObjectPtr v;
        if (last.op == OP_LOADINT) {
            v = SQObjectPtr((SQInteger)last.a1);
        } else {
            SQFloat f;
            // LOADFLOAT keeps the float's 4 bytes in a1.
            memcpy(&f, &last.a1, 4);
            v = SQObjectPtr(f);
        }
        SQInteger n = _fs->GetLiteral(v);
        if (n > 255) return false;
        lit = n;
        _fs->_p->_instructions.pop_back();
        return true;
    }

    // Jumps when the value in cond (just computed) is false, or true with iftrue. A comparison
    // computed only for the jump becomes a compare-and-jump, against a literal where it can.
    SQInteger EmitCondJump(SQInteger cond, bool iftrue = false) {
        // For example, in `if (i < 10)`, LOADINT t2,10 then CMP t,i,t2 collapses into one JCMPK on
        // `i` with 10's literal. A value that is not such a comparison gets a plain JZ or JNZ.
        if (!_fs->IsNamedLocal(cond) && _fs->CanRewriteLast(1)) {
            SQInstruction last = _fs->At(_fs->Pos() - 1);
            if (last.op == OP_CMP && last.a3 != CMP_3W && last.a0 == cond) {
                _fs->_p->_instructions.pop_back();
                uint8_t kind = (uint8_t)(last.a3 | (iftrue ? JCMP_IFTRUE : 0));
                SQInteger lit;
                // Only a distinct right operand may be turned into a literal.
                if (last.a2 != last.a1 && TakeNumberLiteral(last.a2, lit))
                    return _fs->Emit(OP_JCMPK, last.a1, 0, lit, kind);
                return _fs->Emit(OP_JCMP, last.a1, 0, last.a2, kind);
            }
        }
        return _fs->Emit(iftrue ? OP_JNZ : OP_JZ, cond, 0);
    }
    SQInteger EmitJumpIfFalse(SQInteger cond) { return EmitCondJump(cond, false); }

    using JumpList = std::vector<SQInteger>;
    void PatchJumps(const JumpList& l, SQInteger target) {
        for (SQInteger j : l) _fs->SetJump(j, target);
    }

    // Conditional jump for a statement's condition compiled at from..: the && / || of the
    // condition jump straight to where the test would send them (to the target, or past the
    // test) instead of into the test. Returns every jump to patch to the target.
    JumpList EmitCondJumps(SQInteger cond, bool iftrue, SQInteger from) {
        // Scans the condition for && and || jumps that land at its end. On a false exit test, a
        // failed && goes straight to the target and a passed || skips the test; for a true test
        // the roles swap. For example, `while (a && b)` sends the AND straight to the loop exit.
        // Any other jump to the end keeps the single plain test.
        SQInteger end = _fs->Pos();
        JumpList totarget, pasttest;
        SQInteger inner = from;  // highest target of the other jumps of the condition
        bool ok = true;
        for (SQInteger at = from; at < end && ok; at++) {
            const SQInstruction& ins = _fs->At(at);
            if (!IsJumpOp(ins.op)) continue;
            SQInteger t = at + 1 + ins.a1;
            // Jumps to elsewhere only raise `inner`, the highest target still needed.
            if (t != end) {
                if (t > inner) inner = t;
                continue;
            }
            if (ins.op == OP_AND)
                (iftrue ? pasttest : totarget).push_back(at);
            else if (ins.op == OP_OR)
                (iftrue ? totarget : pasttest).push_back(at);
            else
                ok = false;
        }
        if (!ok || (totarget.empty() && pasttest.empty())) return JumpList{EmitCondJump(cond, iftrue)};
        // Nothing lands at the end of the condition any more: code before `from` jumps at most to
        // `from`, stale marks past it came from code since moved elsewhere.
        _fs->_maxjumptarget = inner;
        // The test itself also goes to the target; the bypassing jumps land right after it.
        totarget.push_back(EmitCondJump(cond, iftrue));
        PatchJumps(pasttest, _fs->Pos());
        return totarget;
    }

    // An expression statement's value is dropped: x++ need not keep the old value.
    void DiscardValue(SQInteger reg) {
        // `i++;` as a statement rewrites PINCL t, i into PINCL i, i, so the old value is not kept;
        // FuseForLoop then accepts it.
        if (_fs->IsNamedLocal(reg) || !_fs->CanRewriteLast(1)) return;
        SQInstruction& last = _fs->At(_fs->Pos() - 1);
        if ((last.op == OP_PINCL || last.op == OP_INCL) && last.a0 == reg) last.a0 = last.a1;
    }

    // Instructions whose a1 is a jump offset relative to the next instruction. Code that moves or
    // scans jumps relies on this list being complete.
    static bool IsJumpOp(uint8_t op) {
        switch (op) {
            case OP_JMP:
            case OP_JZ:
            case OP_JNZ:
            case OP_AND:
            case OP_OR:
            case OP_JCMP:
            case OP_JCMPK:
            case OP_FORLOOP:
            case OP_FOREACH:
            case OP_POSTFOREACH:
            case OP_PUSHTRAP:
                return true;
            default:
                return false;
        }
    }

    // Code compiled at from.. taken out, to be emitted again elsewhere (loop increments and
    // conditions go after the body). Jumps inside it are relative, so it moves as a block; it
    // keeps its own lines so that an error in a copy after the body names the loop header.
    struct MovedCode {
        std::vector<SQInstruction> code;
        std::vector<SQLineInfo> lines;  // _op relative to the first instruction
    };
    // The instructions from `from` to the end are copied and then cut. Each line entry is rebased
    // so 0 is the first instruction, with the line at `from` always as the first entry.
    MovedCode TakeCode(SQInteger from) {
        MovedCode m;
        m.code.assign(_fs->_p->_instructions.begin() + from, _fs->_p->_instructions.end());
        m.lines.push_back(SQLineInfo{_fs->LineAt(from), 0});
        for (const SQLineInfo& li : _fs->_p->_lineinfos)
            if (li._op > from && li._op < _fs->Pos()) m.lines.push_back(SQLineInfo{li._line, li._op - from});
        // Both the code and its line entries are cut back to `from`.
        _fs->_p->_instructions.resize((size_t)from);
        _fs->TrimLines(from);
        return m;
    }
    // Re-emits the block at the current position with its lines. Entries are added as each of
    // their instructions is reached, and negative lines are skipped.
    void AppendMoved(const MovedCode& m) {
        size_t nextline = 0;
        for (size_t k = 0; k <= m.code.size(); k++) {
            for (; nextline < m.lines.size() && m.lines[nextline]._op == (SQInteger)k; nextline++)
                if (m.lines[nextline]._line >= 0) _fs->AddLine(m.lines[nextline]._line);
            if (k == m.code.size()) break;
            const SQInstruction& ins = m.code[k];
            SQInteger at = _fs->Pos();
            _fs->_p->_instructions.push_back(ins);
            // The copy's jump targets are recorded in _maxjumptarget, as for freshly emitted
            // jumps.
            if (IsJumpOp(ins.op) && at + 1 + ins.a1 > _fs->_maxjumptarget)
                _fs->_maxjumptarget = at + 1 + ins.a1;
        }
    }

    // A named local on top is replaced by a copy in a new temporary. Call arguments and defaults
    // then sit in consecutive registers of their own.
    void MoveIfCurrentTargetIsLocal() {
        SQInteger t = _fs->TopTarget();
        if (_fs->IsNamedLocal(t)) {
            _fs->PopTarget();
            _fs->Emit(OP_MOVE, _fs->PushTarget(), t);
        }
    }

    // Parses a primary expression followed by `.name`, `[expr]`, calls and postfix ++/--. Each `.`
    // or `[` first evaluates what came before, then leaves a new object-and-key lvalue pending.
    void PrefixedExpr() {
        Factor();
        for (;;) {
            switch (_token) {
                case '.': {
                    // `base.x` keeps a mark so a call on it passes the current `this`.
                    bool fromBase = _es.etype == E_BASE;
                    Materialize();
                    Lex();
                    SQObjectPtr id = Expect(TK_IDENTIFIER);
                    _fs->Emit(OP_LOAD, _fs->PushTarget(), _fs->GetLiteral(id));
                    _es.etype = E_OBJECT;
                    _es.isbase = fromBase;
                    break;
                }
                case '[': {
                    // A `[` on a new line is not an index of the previous expression, and is
                    // refused here.
                    if (_lex._newlinebefore)
                        Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
                    bool fromBase = _es.etype == E_BASE;
                    Materialize();
                    Lex();
                    CommaExpr();
                    Expect(']');
                    _es.etype = E_OBJECT;
                    _es.isbase = fromBase;
                    break;
                }
                case TK_MINUSMINUS:
                case TK_PLUSPLUS: {
                    // A ++ or -- on a new line belongs to the next statement, so the expression
                    // ends here.
                    if (_lex._newlinebefore) return;
                    SQInteger d = _token == TK_MINUSMINUS ? -1 : 1;
                    Lex();
                    switch (_es.etype) {
                        // Error never returns, so these cases do not fall through.
                        case E_EXPR:
                            Error("can't '++' or '--' an expression");
                        case E_BASE:
                            Error("'base' cannot be modified");
                        case E_OBJECT: {
                            SQInteger key = _fs->PopTarget();
                            SQInteger obj = _fs->PopTarget();
                            _fs->Emit(OP_PINC, _fs->PushTarget(), obj, key, (uint8_t)d);
                            break;
                        }
                        case E_LOCAL: {
                            SQInteger src = _fs->PopTarget();
                            // PINCL writes the old value to the new target and increments the
                            // local.
                            _fs->Emit(OP_PINCL, _fs->PushTarget(), src, 0, (uint8_t)d);
                            break;
                        }
                        case E_OUTER:
                        case E_NAME: {
                            // `t` gets the old value and `t2` the incremented one, which is stored
                            // back; `t2` is then freed.
                            SQInteger t = _fs->PushTarget();
                            SQInteger t2 = _fs->PushTarget();
                            if (_es.etype == E_OUTER)
                                _fs->Emit(OP_GETOUTER, t2, _es.epos);
                            else
                                _fs->Emit(OP_GETNAME, t2, _es.epos);
                            _fs->Emit(OP_PINCL, t, t2, 0, (uint8_t)d);
                            if (_es.etype == E_OUTER)
                                _fs->Emit(OP_SETOUTER, t2, _es.epos, t2);
                            else
                                _fs->Emit(OP_SETNAME, t2, _es.epos, t2);
                            _fs->PopTarget();
                            break;
                        }
                    }
                    _es.etype = E_EXPR;
                    return;
                }
                case '(': {
                    // The callee and `this` occupy two consecutive registers, followed by one per
                    // argument.
                    EmitCallPrologue();
                    Lex();
                    SQInteger nargs = 1;  // this
                    while (_token != ')') {
                        Expression();
                        // Each argument is kept in a register of its own above `this`.
                        MoveIfCurrentTargetIsLocal();
                        nargs++;
                        if (_token == ',') {
                            Lex();
                            // A trailing comma before ')' is an error.
                            if (_token == ')') Error("expression expected, found ')'");
                        }
                    }
                    Lex();
                    // Arguments, `this` and the callee are popped, so the call's result takes the
                    // callee's register.
                    for (SQInteger i = 0; i < nargs - 1; i++) _fs->PopTarget();
                    SQInteger thisreg = _fs->PopTarget();
                    SQInteger closure = _fs->PopTarget();
                    SQInteger t = _fs->PushTarget();
                    _fs->Emit(OP_CALL, t, closure, thisreg, nargs);
                    _es.etype = E_EXPR;
                    break;
                }
                default:
                    // With donot_get the caller wants the pending lvalue unevaluated.
                    if (_es.donot_get) return;  // the caller wants the lvalue
                    // At the head of an expression, an lvalue followed by an assignment operator
                    // stays pending for ExpressionLevel.
                    if (_es.lhs && IsAssignOp(_token) && _es.etype != E_EXPR && _es.etype != E_BASE) return;
                    Materialize();
                    return;
            }
        }
    }

    // Puts the callee and `this` into two consecutive new registers.
    void EmitCallPrologue() {
        // For `obj.m(...)` the object becomes `this`. For `f(...)` on a name or any other value,
        // `this` is register 0 (the caller's `this`).
        switch (_es.etype) {
            case E_OBJECT: {
                SQInteger key = _fs->PopTarget();
                SQInteger obj = _fs->PopTarget();
                SQInteger closure = _fs->PushTarget();
                SQInteger thisreg = _fs->PushTarget();
                // `base.m()` gets the method from the base but calls it with the caller's `this`.
                if (_es.isbase) {
                    _fs->Emit(OP_GET, closure, obj, key);
                    _fs->Emit(OP_MOVE, thisreg, 0);
                    break;
                }
                SQInteger last = _fs->Pos() - 1;
                // A string literal key just loaded is folded into PREPCALLK, and the LOAD is
                // removed.
                if (last >= 0 && _fs->At(last).op == OP_LOAD && _fs->At(last).a0 == key &&
                    !_fs->IsNamedLocal(key) &&
                    _fs->_p->_literals[(size_t)_fs->At(last).a1]._type == OT_STRING) {
                    SQInteger lit = _fs->At(last).a1;
                    _fs->_p->_instructions.pop_back();
                    _fs->Emit(OP_PREPCALLK, closure, lit, obj, thisreg);
                } else {
                    _fs->Emit(OP_PREPCALL, closure, key, obj, thisreg);
                }
                break;
            }
            case E_NAME: {
                SQInteger closure = _fs->PushTarget();
                SQInteger thisreg = _fs->PushTarget();
                // A call on a plain name resolves the name at run time with register 0 as `this`.
                _fs->Emit(OP_PREPCALLNAME, closure, _es.epos, 0, thisreg);
                break;
            }
            default: {
                // Any other callee is evaluated, copied out of a named local, and given register 0
                // as `this`.
                Materialize();
                MoveIfCurrentTargetIsLocal();
                SQInteger thisreg = _fs->PushTarget();
                _fs->Emit(OP_MOVE, thisreg, 0);
                break;
            }
        }
    }

    // Parses one operand. Identifiers are looked up as a local, then an outer, then a constant,
    // then a run-time name.
    void Factor() {
        _es.etype = E_EXPR;
        switch (_token) {
            case TK_STRING_LITERAL: {
                SQObjectPtr s = _ss->Str(_lex._svalue.data(), (SQInteger)_lex._svalue.size());
                _fs->Emit(OP_LOAD, _fs->PushTarget(), _fs->GetLiteral(s));
                Lex();
                break;
            }
            case TK_BASE:
                Lex();
                // `base` stays E_BASE so it can be indexed or called, but not assigned,
                // incremented or deleted.
                _fs->Emit(OP_GETBASE, _fs->PushTarget());
                _es.etype = E_BASE;
                return;
            case TK_IDENTIFIER:
            case TK_CONSTRUCTOR:
            case TK_THIS: {
                SQObjectPtr id;
                if (_token == TK_IDENTIFIER)
                    id = _ss->Str(_lex._svalue.data(), (SQInteger)_lex._svalue.size());
                else if (_token == TK_THIS)
                    id = _ss->_thisname;
                else
                    id = _ss->_constructorname;
                Lex();
                // A local is used in place; its register is pushed without any code.
                SQInteger pos = _fs->GetLocal(id);
                if (pos >= 0) {
                    _fs->PushTarget(pos);
                    _es.etype = E_LOCAL;
                    _es.epos = pos;
                    return;
                }
                pos = _fs->GetOuter(id);
                if (pos >= 0) {
                    _es.etype = E_OUTER;
                    _es.epos = pos;
                    return;
                }
                SQObjectPtr constval;
                if (_table(_ss->_consts)->Get(id, constval)) {
                    // `Enum.member` becomes the member's value at compile time; an unknown member
                    // is an error. An enum named alone loads its whole table as a literal.
                    if (constval._type == OT_TABLE && _token == '.') {
                        // enum member, resolved now
                        Lex();
                        SQObjectPtr member = Expect(TK_IDENTIFIER);
                        SQObjectPtr v;
                        if (!_table(constval)->Get(member, v))
                            Error("invalid constant [%s.%s]", _string(id)->_val, _string(member)->_val);
                        constval = v;
                    }
                    EmitLoadConst(constval);
                    return;
                }
                _es.etype = E_NAME;
                _es.epos = _fs->GetLiteral(id);
                return;
            }
            case TK_DOUBLE_COLON: {
                Lex();
                // `::name` reads from the root table, as a pending object slot.
                _fs->Emit(OP_LOADROOT, _fs->PushTarget());
                SQObjectPtr id = Expect(TK_IDENTIFIER);
                _fs->Emit(OP_LOAD, _fs->PushTarget(), _fs->GetLiteral(id));
                _es.etype = E_OBJECT;
                return;
            }
            case TK_NULL:
                _fs->Emit(OP_LOADNULLS, _fs->PushTarget(), 1);
                Lex();
                break;
            case TK_INTEGER:
                _fs->Emit(OP_LOADINT, _fs->PushTarget(), _lex._nvalue);
                Lex();
                break;
            case TK_FLOAT: {
                int32_t bits;
                // LOADFLOAT carries the float's 4 bytes in its integer operand.
                memcpy(&bits, &_lex._fvalue, 4);
                _fs->Emit(OP_LOADFLOAT, _fs->PushTarget(), bits);
                Lex();
                break;
            }
            case TK_TRUE:
            case TK_FALSE:
                _fs->Emit(OP_LOADBOOL, _fs->PushTarget(), _token == TK_TRUE ? 1 : 0);
                Lex();
                break;
            case '[': {
                SQInteger t = _fs->PushTarget();
                // Entries are appended one by one, and the count is patched into NEWARRAY's a1
                // afterwards.
                SQInteger at = _fs->Emit(OP_NEWARRAY, t, 0);
                Lex();
                SQInteger n = 0;
                while (_token != ']') {
                    Expression();
                    SQInteger v = _fs->PopTarget();
                    _fs->Emit(OP_APPENDARRAY, t, v);
                    n++;
                    // Commas between elements are optional.
                    if (_token == ',') Lex();
                }
                _fs->At(at).a1 = (int32_t)n;
                Lex();
                break;
            }
            case '{':
                Lex();
                TableLiteral('}');
                break;
            case TK_FUNCTION: {
                Lex();
                Expect('(');
                CreateFunction(SQObjectPtr(), false);
                break;
            }
            case '@': {
                Lex();
                Expect('(');
                // `@(` starts a lambda whose body is one expression.
                CreateFunction(SQObjectPtr(), true);
                break;
            }
            case TK_CLASS:
                Lex();
                ClassExp();
                break;
            case '-': {
                Lex();
                if (_token == TK_INTEGER) {
                    // A minus before a number literal is folded into the constant; otherwise NEG
                    // is applied to the operand.
                    _fs->Emit(OP_LOADINT, _fs->PushTarget(), (SQInteger)(0u - (uint32_t)_lex._nvalue));
                    Lex();
                    break;
                }
                if (_token == TK_FLOAT) {
                    SQFloat f = -_lex._fvalue;
                    int32_t bits;
                    memcpy(&bits, &f, 4);
                    _fs->Emit(OP_LOADFLOAT, _fs->PushTarget(), bits);
                    Lex();
                    break;
                }
                UnaryOp(OP_NEG);
                break;
            }
            case '!':
                Lex();
                UnaryOp(OP_NOT);
                break;
            case '~':
                Lex();
                UnaryOp(OP_BWNOT);
                break;
            case TK_TYPEOF:
                Lex();
                UnaryOp(OP_TYPEOF);
                break;
            case TK_RESUME:
                Lex();
                UnaryOp(OP_RESUME);
                break;
            case TK_CLONE:
                Lex();
                UnaryOp(OP_CLONE);
                break;
            case TK_MINUSMINUS:
            case TK_PLUSPLUS:
                PrefixIncDec(_token == TK_MINUSMINUS ? -1 : 1);
                break;
            case TK_DELETE:
                DeleteExpr();
                break;
            case '(': {
                Lex();
                CommaExpr();
                Expect(')');
                break;
            }
            default:
                Error("expression expected");
        }
    }

    // Loads a constant's value. Integers, floats, bools and null use dedicated loads; anything
    // else, such as strings or tables, goes through the literal table.
    void EmitLoadConst(const SQObjectPtr& v) {
        switch (v._type) {
            case OT_INTEGER:
                _fs->Emit(OP_LOADINT, _fs->PushTarget(), _integer(v));
                break;
            case OT_FLOAT: {
                int32_t bits;
                memcpy(&bits, &v._unVal.fFloat, 4);
                _fs->Emit(OP_LOADFLOAT, _fs->PushTarget(), bits);
                break;
            }
            case OT_BOOL:
                _fs->Emit(OP_LOADBOOL, _fs->PushTarget(), _integer(v));
                break;
            case OT_NULL:
                _fs->Emit(OP_LOADNULLS, _fs->PushTarget(), 1);
                break;
            default:
                _fs->Emit(OP_LOAD, _fs->PushTarget(), _fs->GetLiteral(v));
                break;
        }
        _es.etype = E_EXPR;
    }

    // Each prefix operator is one counted level, so long chains like `!!!!x` cannot exhaust the
    // stack.
    void UnaryOp(uint8_t op) {
        Nested([this, op] { UnaryOpLevel(op); });
    }

    void UnaryOpLevel(uint8_t op) {
        // Clearing `lhs` makes the operand evaluate fully even if an assignment operator follows.
        _es.lhs = false;
        PrefixedExpr();
        SQInteger src = _fs->PopTarget();
        _fs->Emit(op, _fs->PushTarget(), src);
        _es.etype = E_EXPR;
    }

    void PrefixIncDec(SQInteger d) {
        Nested([this, d] { PrefixIncDecLevel(d); });
    }

    // Prefix ++/--: the result is the new value. A local is incremented in place and is its own
    // result.
    void PrefixIncDecLevel(SQInteger d) {
        Lex();
        ExpState es = _es;
        _es = ExpState();
        _es.donot_get = true;
        PrefixedExpr();
        switch (_es.etype) {
            case E_EXPR:
                Error("can't '++' or '--' an expression");
            case E_BASE:
                Error("'base' cannot be modified");
            case E_OBJECT: {
                SQInteger key = _fs->PopTarget();
                SQInteger obj = _fs->PopTarget();
                _fs->Emit(OP_INC, _fs->PushTarget(), obj, key, (uint8_t)d);
                break;
            }
            case E_LOCAL: {
                SQInteger src = _fs->TopTarget();
                _fs->Emit(OP_INCL, src, src, 0, (uint8_t)d);
                break;
            }
            case E_OUTER:
            case E_NAME: {
                // The outer or name is read, incremented in place, and written back; the one
                // temporary is the result.
                SQInteger t = _fs->PushTarget();
                if (_es.etype == E_OUTER)
                    _fs->Emit(OP_GETOUTER, t, _es.epos);
                else
                    _fs->Emit(OP_GETNAME, t, _es.epos);
                _fs->Emit(OP_INCL, t, t, 0, (uint8_t)d);
                if (_es.etype == E_OUTER)
                    _fs->Emit(OP_SETOUTER, t, _es.epos, t);
                else
                    _fs->Emit(OP_SETNAME, t, _es.epos, t);
                break;
            }
        }
        _es = es;
        _es.etype = E_EXPR;
    }

    void DeleteExpr() {
        Nested([this] { DeleteExprLevel(); });
    }

    // `delete` needs an object slot or a run-time name. Locals, outers, `base` and computed values
    // are refused.
    void DeleteExprLevel() {
        Lex();
        ExpState es = _es;
        _es = ExpState();
        _es.donot_get = true;
        PrefixedExpr();
        switch (_es.etype) {
            case E_EXPR:
                Error("can't delete an expression");
            case E_BASE:
                Error("can't delete an expression");
            case E_LOCAL:
            case E_OUTER:
                Error("cannot delete an (outer) local");
            case E_OBJECT: {
                SQInteger key = _fs->PopTarget();
                SQInteger obj = _fs->PopTarget();
                _fs->Emit(OP_DELETE, _fs->PushTarget(), obj, key);
                break;
            }
            case E_NAME: {
                // `delete name` removes the slot from `this` (register 0), keyed by the name's
                // literal.
                SQInteger key = _fs->PushTarget();
                _fs->Emit(OP_LOAD, key, _es.epos);
                _fs->PopTarget();
                _fs->Emit(OP_DELETE, _fs->PushTarget(), 0, key);
                break;
            }
        }
        _es = es;
        _es.etype = E_EXPR;
    }

    // Shared state for interned strings, constants and the budget settings.
    SQSharedState* _ss;
    SQLexer _lex;
    bool _emitlines;  // OP_LINE for the debug hook
    SQInteger _token = 0;
    // Current nesting of counted levels, checked against kSQMaxNesting.
    int _depth = 0;
    // the work a step budget charges for
    int64_t _tokens = 0;
    // Total levels entered during the compile.
    int64_t _levels = 0;
    // Highest nesting reached, charged extra when the compile fails.
    int _deepest = 0;
    // Current function nesting, checked against kSQMaxFunctionNesting.
    int _funcdepth = 0;
    // Function being compiled; CreateFunction swaps it while a nested body or parameter default is
    // parsed.
    SQFuncState* _fs = nullptr;
    ExpState _es;
    SQObjectPtr _sourcename;
};

}  // namespace

// Compiles a source into `out`. On failure it reports to the compile-error handler when one is
// installed and either `raiseerror` or notify-all is set. It always records the message as the
// VM's last error.
bool sq_compilesource(SQVM* v, SQLEXREADFUNC rd, SQUserPointer up, const SQChar* sourcename, SQObjectPtr& out,
                      bool raiseerror, bool lineinfo) {
    std::string err;
    SQInteger line = 0, col = 0;
    bool ok;
    {
        // The compiler is scoped so its budget charge is taken, and it is destroyed, before any
        // error handling.
        Compiler c(v, rd, up, sourcename, lineinfo);
        ok = c.Compile(out, err, line, col);
        // due at the next step: a host's compile has no script to raise in
        if (v->_budgeted) v->_ss->_stepbudget -= c.BudgetSteps(ok);
    }
    if (ok) return true;
    if ((raiseerror || v->_ss->_notifyallcompileerrors) && v->_ss->_compilererrorhandler)
        v->_ss->_compilererrorhandler(v, err.c_str(), sourcename ? sourcename : "", line, col);
    // Recorded whether or not a handler was called.
    v->_lasterror = v->_ss->Str(err.c_str());
    v->MarkErrorUnhandled();  // a new error, whatever came before it
    return false;
}
