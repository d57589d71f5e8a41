#!/usr/bin/env python3
"""check_asm_clobbers.py FILE_OR_DIR...

Reads every GCC extended `asm` statement in the C and C++ sources given (a
directory is searched for *.c, *.cpp and *.h), lists the registers its
assembly text writes, and fails when one of them is neither in the
statement's clobber list nor an output operand's register: a register the
compiler does not know is overwritten keeps a value the compiler still
counts on, and no test of the results need notice. A statement that stores
to memory must clobber "memory" (or have a memory output).

What the text writes is read as AT&T syntax: an instruction writes its last
operand (masks and broadcasts such as {%k1} and {1to16} stripped), except
comparisons and tests, which write only flags; a few instructions write
fixed registers besides (cpuid, xgetbv, rdtsc). Assembler macros defined in
the statement (.macro ... .endm) are followed: a macro writes the registers
its own lines write and those its arguments name where it writes its
parameters, through macros it invokes, in every branch of .if (so the list
is never short of what any branch writes). A template built from anything
but string literals and macros of string literals defined in the same file
cannot be read, and fails the check rather than pass it unread.

Exit status 0 when every statement read is complete, 1 otherwise.
"""

import pathlib
import re
import sys

# --- Reading C and C++ tokens --------------------------------------------------------

_SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "?": "?", "a": "\a", "b": "\b",
                   "f": "\f", "r": "\r", "v": "\v", "0": "\0"}


def _decode(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            out.append(_SIMPLE_ESCAPES.get(body[i + 1], body[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


_RAW_START = re.compile(r'(?:u8|u|U|L)?R"([^()\\ \t\n]{0,16})\(')
_STRING = re.compile(r'(?:u8|u|U|L)?"((?:[^"\\\n]|\\.)*)"')
_CHAR = re.compile(r"(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*'")
_IDENT = re.compile(r"[A-Za-z_]\w*")
_NUMBER = re.compile(r"\.?\d(?:[\w.']|[eEpP][+-])*")
_PUNCT = re.compile(r"::|->|<<=|>>=|\.\.\.|[-+*/%&|^!=<>]=|&&|\|\||<<|>>|\+\+|--|##|[^\s]")


def tokens(text):
    """Yields (kind, value, line) for a C or C++ source: 'string' (decoded
    contents), 'ident', 'punct', 'number', 'char', 'directive' (a whole
    preprocessor line, continuations joined). Comments are dropped."""
    i, line, at_line_start = 0, 1, True
    while i < len(text):
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = len(text) if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        if c == "#" and at_line_start:
            start, j = i, i
            while True:
                j = text.find("\n", j)
                if j < 0:
                    j = len(text)
                    break
                if text[j - 1] == "\\":
                    j += 1
                    continue
                break
            directive = text[start:j]
            yield "directive", directive.replace("\\\n", " "), line
            line += directive.count("\n")
            i = j
            continue
        at_line_start = False
        m = _RAW_START.match(text, i)
        if m:
            closing = ")" + m.group(1) + '"'
            end = text.find(closing, m.end())
            if end < 0:
                raise ValueError(f"line {line}: unterminated raw string")
            yield "string", text[m.end():end], line
            line += text.count("\n", i, end)
            i = end + len(closing)
            continue
        m = _STRING.match(text, i)
        if m:
            yield "string", _decode(m.group(1)), line
            i = m.end()
            continue
        m = _CHAR.match(text, i)
        if m:
            yield "char", m.group(0), line
            i = m.end()
            continue
        m = _IDENT.match(text, i)
        if m:
            yield "ident", m.group(0), line
            i = m.end()
            continue
        m = _NUMBER.match(text, i)
        if m:
            yield "number", m.group(0), line
            i = m.end()
            continue
        m = _PUNCT.match(text, i)
        yield "punct", m.group(0), line
        i = m.end()


def string_macros(toks):
    """#define NAME followed by string literals only: NAME -> its text."""
    macros = {}
    for kind, value, _ in toks:
        if kind != "directive":
            continue
        m = re.match(r"#\s*define\s+([A-Za-z_]\w*)(?!\()\s+(.*)", value, re.S)
        if not m:
            continue
        body = list(tokens(m.group(2)))
        if body and all(k == "string" for k, _, _ in body):
            macros[m.group(1)] = "".join(v for _, v, _ in body)
    return macros


class AsmStatement:
    def __init__(self, path, line, template, outputs, inputs, clobbers):
        self.path, self.line = path, line
        self.template, self.outputs, self.inputs, self.clobbers = template, outputs, inputs, clobbers


def _split_top(toks, separator):
    parts, depth = [[]], 0
    for tok in toks:
        kind, value, _ = tok
        if kind == "punct" and value in "([{":
            depth += 1
        elif kind == "punct" and value in ")]}":
            depth -= 1
        if depth == 0 and kind == "punct" and value == separator:
            parts.append([])
            continue
        parts[-1].append(tok)
    return parts


def _constraint(operand):
    strings = [v for k, v, _ in operand if k == "string"]
    return strings[0] if strings else ""


def asm_statements(path):
    text = pathlib.Path(path).read_text(encoding="utf-8", errors="replace")
    toks = list(tokens(text))
    macros = string_macros(toks)
    code = [t for t in toks if t[0] != "directive"]
    found, problems = [], []
    i = 0
    while i < len(code):
        kind, value, line = code[i]
        if kind == "ident" and value in ("asm", "__asm__", "__asm"):
            j = i + 1
            while j < len(code) and code[j][0] == "ident" and code[j][1] in (
                    "volatile", "__volatile__", "__volatile", "inline", "__inline__", "goto"):
                j += 1
            if j >= len(code) or code[j][1] != "(":
                i += 1
                continue
            depth, k = 0, j
            while k < len(code):
                if code[k][0] == "punct" and code[k][1] == "(":
                    depth += 1
                elif code[k][0] == "punct" and code[k][1] == ")":
                    depth -= 1
                    if depth == 0:
                        break
                k += 1
            sections = _split_top(code[j + 1:k], ":")
            template_parts = []
            for tk, tv, tl in sections[0]:
                if tk == "string":
                    template_parts.append(tv)
                elif tk == "ident" and tv in macros:
                    template_parts.append(macros[tv])
                else:
                    problems.append(f"{path}:{tl}: asm template holds {tv!r}, which this check cannot read")
            while len(sections) < 4:
                sections.append([])
            outputs = [_constraint(op) for op in _split_top(sections[1], ",") if op]
            inputs = [_constraint(op) for op in _split_top(sections[2], ",") if op]
            clobbers = [v for tk, v, _ in sections[3] if tk == "string"]
            found.append(AsmStatement(path, line, "".join(template_parts), outputs, inputs, clobbers))
            i = k + 1
            continue
        i += 1
    return found, problems


# --- Reading the assembly ---------------------------------------------------------------

_GENERAL = {}
for _base in ("ax", "bx", "cx", "dx"):
    for _name in (_base, "e" + _base, "r" + _base, _base[0] + "l", _base[0] + "h"):
        _GENERAL[_name] = _base
for _base in ("si", "di", "bp", "sp"):
    for _name in (_base, "e" + _base, "r" + _base, _base + "l"):
        _GENERAL[_name] = _base
for _n in range(8, 16):
    for _suffix in ("", "d", "w", "b"):
        _GENERAL[f"r{_n}{_suffix}"] = f"r{_n}"


def register_family(name):
    """The register a name stands for, as GCC's clobber names count it:
    xmmN for xmm/ymm/zmm N, kN, and one name for each general register."""
    name = name.lower().lstrip("%")
    m = re.fullmatch(r"[xyz]mm(\d+)", name)
    if m:
        return "xmm" + m.group(1)
    if re.fullmatch(r"k[0-7]", name):
        return name
    if name in _GENERAL:
        return _GENERAL[name]
    if name in ("cc", "memory"):
        return name
    return name


_CONSTRAINT_REGISTERS = {"a": ["ax"], "b": ["bx"], "c": ["cx"], "d": ["dx"], "S": ["si"], "D": ["di"],
                         "A": ["ax", "dx"]}
_FLAGS_ONLY = re.compile(r"(cmp[bwlq]?|test[bwlq]?|bt[bwlq]?|v?u?comis[sd]|v?ptest|kortest[bwdq]|ktest[bwdq])")
_IMPLICIT = {"cpuid": ["ax", "bx", "cx", "dx"], "xgetbv": ["ax", "dx"], "rdtsc": ["ax", "dx"],
             "rdtscp": ["ax", "cx", "dx"]}


def _split_operands(text):
    parts, depth, current = [], 0, []
    for c in text:
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        if c == "," and depth == 0:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(c)
    if "".join(current).strip():
        parts.append("".join(current).strip())
    return parts


def assembly_lines(template):
    """The template as the assembler gets it, operands left as @operand,
    one statement a line, comments and labels dropped."""
    text = template.replace("%%", "\0").replace("%{", "{").replace("%}", "}").replace("%|", "|")
    text = re.sub(r"%[a-zA-Z]?(?:\[\w+\]|\d+)", "@operand", text)
    text = text.replace("\0", "%")
    lines = []
    for raw in re.split(r"[\n;]", text):
        raw = raw.split("#", 1)[0].strip()
        raw = re.sub(r"^\w+:\s*", "", raw)
        if raw:
            lines.append(raw)
    return lines


class Writes:
    def __init__(self):
        self.registers, self.parameters, self.memory = set(), set(), False


def _destination(operand):
    return re.sub(r"\{[^}]*\}", "", operand).strip()


def _line_writes(line, macros, writes):
    mnemonic, _, rest = line.partition(" ")
    mnemonic = mnemonic.strip()
    if mnemonic.startswith("."):
        return
    operands = _split_operands(rest.strip()) if rest.strip() else []
    if mnemonic in macros:
        callee = macro_writes(mnemonic, macros)
        writes.registers |= callee.registers
        writes.memory |= callee.memory
        names = macros[mnemonic][0]
        for position, name in enumerate(names):
            if name in callee.parameters and position < len(operands):
                _note_destination(operands[position], writes, memory_too=False)
        return
    for fixed in _IMPLICIT.get(mnemonic.lower(), []):
        writes.registers.add(fixed)
    if not operands or _FLAGS_ONLY.fullmatch(mnemonic.lower()):
        return
    _note_destination(operands[-1], writes, memory_too=True)


def _note_destination(operand, writes, memory_too):
    destination = _destination(operand)
    if destination.startswith("%"):
        writes.registers.add(register_family(destination))
    elif destination.startswith("\\"):
        writes.parameters.add(destination[1:])
    elif memory_too and "(" in destination:
        writes.memory = True


_MACRO_CACHE = {}


def macro_writes(name, macros):
    key = (name, id(macros))
    if key not in _MACRO_CACHE:
        _MACRO_CACHE[key] = Writes()  # a macro that invokes itself adds nothing more
        writes = Writes()
        for line in macros[name][1]:
            _line_writes(line, macros, writes)
        _MACRO_CACHE[key] = writes
    return _MACRO_CACHE[key]


def statement_writes(lines):
    """What the lines write, macros followed; the macros they define."""
    macros, body, current = {}, [], None
    for line in lines:
        m = re.match(r"\.macro\s+(\w+)\s*,?\s*(.*)", line)
        if m:
            params = [re.split(r"[=:]", p.strip())[0] for p in re.split(r"[,\s]+", m.group(2)) if p.strip()]
            current = m.group(1)
            macros[current] = (params, [])
            continue
        if line.startswith(".endm"):
            current = None
            continue
        (macros[current][1] if current else body).append(line)
    writes = Writes()
    for line in body:
        _line_writes(line, macros, writes)
    return writes, macros


def check(statement):
    lines = assembly_lines(statement.template)
    writes, macros = statement_writes(lines)
    clobbered = {register_family(c) for c in statement.clobbers}
    for constraint in statement.outputs:
        for letter, registers in _CONSTRAINT_REGISTERS.items():
            if letter in constraint.lstrip("=+&"):
                clobbered.update(registers)
        m = re.search(r"\{(\w+)\}", constraint)
        if m:
            clobbered.add(register_family(m.group(1)))
    missing = sorted(writes.registers - clobbered)
    errors = [f"{statement.path}:{statement.line}: writes {r} but does not clobber it" for r in missing]
    memory_output = any("m" in c.lstrip("=+&") for c in statement.outputs)
    if writes.memory and "memory" not in clobbered and not memory_output:
        errors.append(f"{statement.path}:{statement.line}: stores to memory but does not clobber \"memory\"")
    return lines, writes, macros, errors


def sources(arguments):
    for argument in arguments:
        path = pathlib.Path(argument)
        if path.is_dir():
            for pattern in ("*.c", "*.cpp", "*.h"):
                yield from sorted(path.rglob(pattern))
        else:
            yield path


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    errors, read, with_text = [], 0, 0
    for path in sources(argv[1:]):
        statements, problems = asm_statements(path)
        errors += problems
        for statement in statements:
            read += 1
            lines, writes, macros, statement_errors = check(statement)
            errors += statement_errors
            if lines:
                with_text += 1
                print(f"{statement.path}:{statement.line}: {len(lines)} lines, {len(macros)} macros; "
                      f"writes {', '.join(sorted(writes.registers)) or 'no register'}"
                      f"{' and memory' if writes.memory else ''}")
    for error in errors:
        print(error)
    if with_text == 0:
        print("no asm statement with assembly text found: nothing was checked")
        return 1
    print(f"{read} asm statements read, {with_text} with assembly text: "
          f"{'every register they write is clobbered' if not errors else f'{len(errors)} problems'}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
