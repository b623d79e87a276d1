#!/usr/bin/env python3
"""Drafts reference entries of docs/scripting.md from the program's registrations.

Usage: script_reference.py NAMES [SECTION...]
NAMES is the list the test ScriptGuide.EveryRegisteredNameIsInTheReference writes (its
names.txt and render_names.txt, "SECTION<tab>NAME" lines). For every section (or the ones named)
it prints a Markdown heading and a table with each name's kind and, where the binding in the
sources says it, its arguments (script types) and result. Paste what a new registration needs into
the guide and describe it there; the test fails while a registered name is missing.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["app", "engine", "act", "effects", "net", "framework", "platform", "script/sqrat"]

BIND = re.compile(r'\.(Func|SquirrelFunc|Var|ConstVar|Prop|Overload|StaticFunc|SetValue|SetStaticValue|Const)'
                  r'(?:<[^>(]*>)?\(\s*"([A-Za-z_0-9]+)"\s*,?')
CLASS = re.compile(r'(?:Class|DerivedClass)\s*<[^;{]*?>\s*\w+\s*\(\s*[\w.()>-]+\s*,\s*"([A-Za-z_0-9]+)"')


def sources():
    files = {}
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
            if "/tests" in dirpath or "/fuzz" in dirpath:
                continue
            for n in names:
                if n.endswith((".cpp", ".h")):
                    p = os.path.join(dirpath, n)
                    with open(p, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(p, ROOT)] = f.read()
    return files


def balanced(text, start):
    """The text from start up to the parenthesis that closes the call opened before start."""
    depth = 1
    i = start
    while i < len(text) and depth:
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        i += 1
    return text[start:i - 1]


def split_top(text):
    parts, depth, cur = [], 0, ""
    for c in text:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += c
    if cur.strip():
        parts.append(cur.strip())
    return parts


SCRIPT_TYPES = [
    (r"\b(std::string|std::string_view|const char\s*\*|const SQChar\s*\*|SQChar\s*\*)", "string"),
    (r"\b(bool|SQBool)\b", "bool"),
    (r"\b(float|double|SQFloat)\b", "float"),
    (r"\b(int|long|short|unsigned|SQInteger|SQUnsignedInteger|SQInt32|(std::)?u?int(8|16|32|64)_t|std::size_t|DWORD|HRESULT)\b", "integer"),
    (r"Sqrat::Table|TableBase", "table"),
    (r"Sqrat::Array", "array"),
    (r"Sqrat::Function", "function"),
    (r"Sqrat::Object|HSQOBJECT", "any"),
]


def script_type(cpp):
    cpp = cpp.strip()
    for pattern, name in SCRIPT_TYPES:
        if re.search(pattern, cpp):
            return name
    m = re.search(r"(\w+)\s*(?:>|\*|&)*\s*$", re.sub(r"\bconst\b", "", cpp))
    inner = re.search(r"<\s*(?:const\s+)?([\w:]+)\s*>", cpp)
    word = (inner.group(1) if inner else (m.group(1) if m else cpp)).split("::")[-1]
    return word or cpp


def param_list(params, method):
    parts = [p for p in split_top(params) if p and p != "void"]
    if method and parts and re.search(r"&\s*\w*$", parts[0]) and not re.search(r"std::string|Sqrat::", parts[0]):
        parts = parts[1:]
    out = []
    for p in parts:
        p = p.split("=")[0].strip()
        m = re.match(r"(.*?)(\w+)$", p)
        ctype, name = (m.group(1), m.group(2)) if m and m.group(1).strip() else (p, "")
        out.append((script_type(ctype), name))
    return out


def find_declaration(files, cls, method, prefer=None):
    line_pat = re.compile(r"^\s*(?:virtual\s+|static\s+|inline\s+|friend\s+)*(.+?)\s+[\*&]*" + re.escape(method) + r"\(([^;{)]*)\)")
    order = ([prefer] if prefer in files else []) + [p for p in files if p != prefer]
    for path in order:
        text = files[path]
        if (path != prefer and not path.endswith(".h")) or method + "(" not in text:
            continue
        if cls and not re.search(r"\b(class|struct)\s+" + re.escape(cls) + r"\b", text):
            continue
        for line in text.splitlines():
            if method + "(" not in line:
                continue
            m = line_pat.match(line)
            if m and not m.group(1).strip().startswith(("return", "//", "if", "else")):
                return m.group(1).strip(), m.group(2)
    return None


def describe(files, path, kind, rest):
    args = split_top(rest)
    if kind == "SquirrelFunc":
        n = int(args[2]) if len(args) > 2 and re.fullmatch(r"-?\d+", args[2]) else 0
        if n > 0:
            return "function", f"{n - 1} argument(s)" if n > 1 else "none", ""
        if n < 0:
            return "function", f"at least {-n - 1} argument(s)", ""
        return "function", "(checked by the function)", ""
    if kind in ("Var", "ConstVar"):
        m = re.match(r"&\s*([\w:]+)::(\w+)", args[1] if len(args) > 1 else "")
        ctype = ""
        if m:
            cls, member = m.group(1).split("::")[-1], m.group(2)
            pat = re.compile(r"^\s*(?:const\s+)?([\w:<>]+)\s+(?:\w+\s*(?:=[^,;]*)?,\s*)*" + re.escape(member) + r"\s*(?:=|;|\{|,)")
            for path2, text in files.items():
                if not path2.endswith(".h") or member not in text:
                    continue
                body = re.search(r"\b(?:class|struct)\s+" + re.escape(cls) + r"\b[^;{]*\{", text)
                if not body:
                    continue
                d = next((pat.match(l) for l in text[body.end():].splitlines() if member in l and pat.match(l)), None)
                if d and d.group(1) not in ("return", "const"):
                    ctype = script_type(d.group(1))
                    break
        return ("property (read only)" if kind == "ConstVar" else "property"), "", ctype
    if kind == "Prop":
        return ("property (read only)" if len(args) < 3 else "property"), "", ""
    if kind in ("SetValue", "SetStaticValue", "Const"):
        return "value", "", ""
    f = args[1] if len(args) > 1 else ""
    if f.startswith("["):
        m = re.match(r"\[[^\]]*\]\s*\((.*?)\)\s*(?:mutable\s*)?(?:->\s*([^{]+))?\{", f, re.S)
        if m:
            params = param_list(m.group(1), True)
            ret = script_type(m.group(2)) if m.group(2) else ("nothing" if "return" not in f else "")
            return "function", ", ".join(f"{t} {n}".strip() for t, n in params) or "none", ret
    m = re.match(r"&\s*([\w:]+)::(\w+)", f)
    if m:
        d = find_declaration(files, m.group(1).split("::")[-1], m.group(2))
        if d:
            params = param_list(d[1], False)
            ret = script_type(d[0]) if d[0] != "void" else "nothing"
            return "function", ", ".join(f"{t} {n}".strip() for t, n in params) or "none", ret
    m = re.match(r"&?\s*([\w:]+)$", f)
    if m:
        d = find_declaration(files, None, m.group(1).split("::")[-1], path)
        if d:
            params = param_list(d[1], True)
            ret = script_type(d[0]) if d[0] != "void" else "nothing"
            return "function", ", ".join(f"{t} {n}".strip() for t, n in params) or "none", ret
    return "function", "", ""


def bindings(files):
    """name -> list of (classes registered in the same file, description)."""
    out = {}
    for path, text in files.items():
        classes = set(CLASS.findall(text)) | set(re.findall(r'Bind\("(\w+)"', text))
        # Where each class is made ("Name" given to a constructor): a binding belongs to the last
        # one before it.
        made = [(d.start(), d.group(1)) for d in re.finditer(r'\w+\s*\(\s*[\w.()>-]+\s*,\s*"([A-Z]\w+)"\s*\)', text)]
        for m in BIND.finditer(text):
            rest = balanced(text, m.end())
            nearest = [n for at, n in made if at < m.start()]
            near = {nearest[-1]} if nearest else set()
            out.setdefault(m.group(2), []).append((classes, path, m.group(1), '"' + m.group(2) + '", ' + rest, near))
    return out


def main():
    names_path = sys.argv[1]
    wanted = set(sys.argv[2:])
    sections = {}
    with open(names_path) as f:
        for line in f:
            line = line.rstrip("\n")
            if "\t" in line:
                s, n = line.split("\t", 1)
                sections.setdefault(s, []).append(n)
    files = sources()
    found = bindings(files)
    for section in sorted(sections):
        if wanted and section not in wanted:
            continue
        cls = section.split(".")[-1].split("::")[-1]
        print(f"### `{section}`\n")
        print("| name | kind | arguments | result |")
        print("|---|---|---|---|")
        for name in sorted(set(sections[section])):
            cands = found.get(name, [])
            best = ([c for c in cands if cls in c[4]] or [c for c in cands if cls in c[0]]
                    or [c for c in cands if cls.lower() in c[1].lower()] or cands)
            kind, args, ret = describe(files, best[0][1], best[0][2], best[0][3]) if best else ("", "", "")
            if not kind:
                kind = "property" if name[:1].islower() else "function"
            for cpp, script in (("SqMatrix", "Matrix"), ("SqVector3", "Vector3"), ("KvActor", "EffectActor"),
                                ("Assign", "DeviceMapping")):
                ret = script if ret == cpp else ret
                args = re.sub(r"\b" + cpp + r"\b", script, args)
            print(f"| `{name}` | {kind} | {args} | {ret} |")
        print()


if __name__ == "__main__":
    main()
