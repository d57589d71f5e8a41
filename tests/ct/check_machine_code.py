#!/usr/bin/env python3
"""Reads the machine code of constant-time functions and fails on any
instruction whose timing or cache footprint can depend on a secret.

  check_machine_code.py --objdump OBJDUMP --objects A.o,B.o [--callees C.o,...]
                        [--expect-faults | --fixture]

Every function defined in the objects (x86-64 or 32-bit x86, ELF or COFF) is
disassembled (objdump -dr, Intel syntax) and run through a taint analysis
over its control-flow graph:

  Public (untainted): the arguments (pointers and counts; in 32-bit code
  the stack slots above the return address), the stack and frame pointers
  and whatever derives from them, constants, globals (RIP-relative, absolute
  or through the PIC register a __x86.get_pc_thunk call sets), and whatever
  is computed from public values only (loop counters, advanced pointers).

  Secret (tainted): every vector and mask register; a general register that
  receives a value from one (vmovd/vmovq, vpextr*, kmov*, vpmovmskb, ...);
  any general-register load from memory that is neither the stack nor a
  global - the data and the key schedule behind the pointer arguments (a
  P-array word, say); whatever is computed from a secret, flags included;
  stack slots that a secret was stored to, which carry it to their reloads.

  A fault is:
    - a gather or a scatter (they fetch by secret indices);
    - a memory operand whose address uses a secret register;
    - a conditional branch, cmov/set/adc/sbb aside (they only move data), on
      flags computed from a secret; a division with a secret operand;
    - an indirect call or jump (its target cannot be checked);
    - a call to a function that is not itself checked (defined in --objects
      or --callees) and not one of the helpers in HELPERS, or a call that
      passes a secret in an argument: the callee assumes public arguments,
      and a helper's length must be public.

  Allowed: vector loads and stores at public addresses, whatever the value;
  permutes and blends by secret indices and masks (a register operation of
  fixed latency); stores of secrets to public addresses; address
  computations (lea) on secrets that address nothing.

Stack slots are told apart by their offset from the stack pointer at entry
(pushes, sub/add and an and-realignment followed); a store at a variable
offset into the stack taints every variable-offset reload.

Exit status 0 when no function has a fault; 1 otherwise. With
--expect-faults the test is reversed: 0 when memory operands with secret
addresses were found. With
--fixture the objects hold functions named ct_fault_* (each must have a
fault) and ct_clean_* (each must have none).
"""
import argparse
import re
import subprocess
import sys

# Functions outside the checked objects that a constant-time function may
# call, with the number of leading arguments that must be public: the C
# library's byte copies and fills (their time depends on the length alone),
# the stack protector's failure report, and the 32-bit PIC thunks, which
# only read the return address.
HELPERS = {"memcpy": 3, "memmove": 3, "memset": 3, "__stack_chk_fail": 0}
PIC_THUNK = re.compile(r"^__x86\.get_pc_thunk\.(\w\w)$|^__i686\.get_pc_thunk\.(\w\w)$")

GPR_FAMILIES = {
    "rax": ["rax", "eax", "ax", "al", "ah"], "rbx": ["rbx", "ebx", "bx", "bl", "bh"],
    "rcx": ["rcx", "ecx", "cx", "cl", "ch"], "rdx": ["rdx", "edx", "dx", "dl", "dh"],
    "rsi": ["rsi", "esi", "si", "sil"], "rdi": ["rdi", "edi", "di", "dil"],
    "rbp": ["rbp", "ebp", "bp", "bpl"], "rsp": ["rsp", "esp", "sp", "spl"],
}
for _n in range(8, 16):
    GPR_FAMILIES[f"r{_n}"] = [f"r{_n}", f"r{_n}d", f"r{_n}w", f"r{_n}b"]
GPR = {alias: family for family, aliases in GPR_FAMILIES.items() for alias in aliases}
VECTOR = re.compile(r"^(?:[xyz]?mm\d+|st(?:\(\d\))?)$")
SIZES = {"BYTE": 1, "WORD": 2, "DWORD": 4, "QWORD": 8, "TBYTE": 10, "XMMWORD": 16, "YMMWORD": 32, "ZMMWORD": 64}

ARGS_64 = ["rdi", "rsi", "rdx", "rcx", "r8", "r9"]
CALLER_SAVED_64 = ["rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"]
ARGS_WIN64 = ["rcx", "rdx", "r8", "r9"]
CALLER_SAVED_WIN64 = ["rax", "rcx", "rdx", "r8", "r9", "r10", "r11"]
CALLER_SAVED_32 = ["rax", "rcx", "rdx"]

# Instructions that write their first operand without reading it.
WRITE_ONLY = re.compile(r"^(mov|movzx|movsx|movsxd|movabs|movbe|lea|set\w+|pop|andn|shlx|shrx|sarx|rorx|bzhi|"
                        r"pdep|pext|blsi|blsr|blsmsk|lzcnt|tzcnt|popcnt|v?movd|v?movq|v?pextr\w|v?extractps|"
                        r"kmov\w|v?pmovmskb|v?movmskp\w|v?cvt\w*2si)$")
# Instructions that only set flags.
COMPARE = re.compile(r"^(cmp|test|bt|v?ptest|kortest\w|ktest\w|v?u?comis\w)$")
# Instructions that read the flags.
READS_FLAGS = re.compile(r"^(cmov\w+|set\w+|adc|sbb|rcl|rcr)$")
# Instructions that leave the flags alone.
KEEPS_FLAGS = re.compile(r"^(mov\w*|lea|push|pop|xchg|bswap|not|cmov\w+|set\w+|cdq|cqo|cdqe|cwde|cbw|cwd|"
                         r"shlx|shrx|sarx|rorx|pdep|pext|v\w+|k\w+)$")
PREFIXES = {"lock", "rep", "repz", "repe", "repnz", "repne", "cs", "ds", "es", "ss", "fs", "gs", "data16",
            "notrack", "bnd", "addr32"}


class Value:
    """What the analysis knows of a register or a stack slot."""
    __slots__ = ("secret", "stack", "pic")

    def __init__(self, secret=False, stack=None, pic=False):
        self.secret = secret  # depends on a secret
        self.stack = stack  # (epoch, offset) of a stack address, "?" for one at an unknown offset
        self.pic = pic  # the 32-bit PIC register: globals are addressed through it

    def __eq__(self, other):
        return (self.secret, self.stack, self.pic) == (other.secret, other.stack, other.pic)

    def join(self, other):
        stack = self.stack if self.stack == other.stack else ("?" if self.stack and other.stack else None)
        return Value(self.secret or other.secret, stack, self.pic and other.pic)


PUBLIC = Value()
SECRET = Value(secret=True)


class State:
    def __init__(self):
        self.regs = {}  # family -> Value (absent: public)
        self.slots = {}  # (epoch, offset) -> (size, Value)
        self.array_secret = False  # a secret stored at a variable stack offset
        self.flags = False  # the flags depend on a secret
        self.epochs = 0

    def copy(self):
        s = State()
        s.regs, s.slots = dict(self.regs), dict(self.slots)
        s.array_secret, s.flags, s.epochs = self.array_secret, self.flags, self.epochs
        return s

    def join(self, other):
        """This state widened by `other`; True when it changed."""
        changed = False
        for family in set(self.regs) | set(other.regs):
            mine, theirs = self.regs.get(family, PUBLIC), other.regs.get(family, PUBLIC)
            joined = mine.join(theirs)
            if joined != mine:
                self.regs[family], changed = joined, True
        for key, (size, value) in other.slots.items():
            mine = self.slots.get(key)
            joined = (size, value) if mine is None else (max(size, mine[0]), mine[1].join(value))
            if mine is None or joined[0] != mine[0] or joined[1] != mine[1]:
                self.slots[key] = joined
                changed = True
        for flag in ("array_secret", "flags"):
            if getattr(other, flag) and not getattr(self, flag):
                setattr(self, flag, True)
                changed = True
        if other.epochs > self.epochs:
            self.epochs, changed = other.epochs, True
        return changed

    def reg(self, family):
        # Mask registers hold secrets unless a general register's value was
        # parked there (32-bit code spills to them).
        return self.regs.get(family, SECRET if family.startswith("k") else PUBLIC)

    def slot(self, epoch, offset, size):
        """What a load of `size` bytes at a stack offset reads: the value
        stored there whole, or any secret among overlapping stores."""
        exact = self.slots.get((epoch, offset))
        if exact is not None and exact[0] >= size:
            return exact[1]
        secret = any(e == epoch and o < offset + size and offset < o + s and v.secret
                     for (e, o), (s, v) in self.slots.items())
        return Value(secret=secret)


def split_operands(text):
    operands, depth, current = [], 0, ""
    for c in text:
        if c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
        if c == "," and depth == 0:
            operands.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        operands.append(current.strip())
    return operands


class Operand:
    def __init__(self, text, bits):
        self.text = text
        clean = re.sub(r"\{[^}]*\}", "", text).strip()
        self.memory = "[" in clean or re.search(r"\b[c-gs]s:0x", clean) is not None or re.match(r"^\w+ PTR ", clean)
        self.size = next((n for word, n in SIZES.items() if clean.startswith(word + " PTR")), None)
        self.gpr = GPR.get(clean) if not self.memory else None
        self.mask = clean if not self.memory and re.match(r"^k[0-7]$", clean) else None
        self.vector = bool(VECTOR.match(clean)) if not self.memory else False
        self.immediate = bool(re.match(r"^-?(0x[0-9a-f]+|\d+)$", clean))
        self.base = self.index = None
        self.disp = 0
        self.rip = self.absolute = False
        if self.memory:
            inside = re.search(r"\[([^\]]*)\]", clean)
            if inside is None:
                self.absolute = True
            else:
                for term in re.findall(r"[+-]?[^+-]+", inside.group(1).replace(" ", "")):
                    body = term.lstrip("+-")
                    if "*" in body:
                        self.index = GPR.get(body.split("*")[0])
                    elif body in ("rip", "eip"):
                        self.rip = True
                    elif body in GPR:
                        if self.base is None:
                            self.base = GPR[body]
                        else:
                            self.index = GPR[body]
                    elif re.match(r"^(0x[0-9a-f]+|\d+)$", body):
                        self.disp += int(body, 0) * (-1 if term.startswith("-") else 1)
        if self.gpr and self.size is None:
            name = clean
            self.size = 8 if name.startswith("r") and not name[-1] in "dwb" or name.endswith("x") and name.startswith("r") else \
                (4 if name.startswith("e") or name.endswith("d") else (2 if len(name) == 2 and name[1] in "xip" or name.endswith("w") else 1))
            if bits == 32 and self.size == 8:
                self.size = 4

    def address_registers(self):
        return [r for r in (self.base, self.index) if r]


class Instruction:
    def __init__(self, address, mnemonic, operands, text, target, reloc):
        self.address, self.mnemonic, self.operands = address, mnemonic, operands
        self.text, self.target, self.reloc = text, target, reloc


LINE = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:$")


def disassemble(objdump, path):
    """{function name: [Instruction]}, the word size."""
    listing = subprocess.run([objdump, "-dr", "-w", "-C", "-M", "intel", "--no-show-raw-insn", path],
                             check=True, capture_output=True, text=True).stdout
    bits = 32 if re.search(r"file format (elf32|pe-i386|pei-i386)", listing) else 64
    if bits == 64 and re.search(r"file format pei?-x86-64", listing):
        bits = "win64"
    functions, current = {}, None
    for line in listing.splitlines():
        header = HEADER.match(line)
        if header:
            current = header.group(2)
            functions.setdefault(current, [])
            continue
        match = LINE.match(line)
        if not match or current is None:
            continue
        body = match.group(2)
        reloc = None
        if "\t" in body:
            body, _, rest = body.partition("\t")
            found = re.search(r"R_\w+\s+(.+)$", rest)
            if found:
                reloc = re.sub(r"([-+]0x[0-9a-f]+)$", "", found.group(1).strip())
        if re.match(r"^\s*R_\w+", body):  # a relocation on a line of its own: belongs to the instruction before
            if functions[current]:
                functions[current][-1].reloc = re.sub(r"([-+]0x[0-9a-f]+)$", "",
                                                      re.sub(r"^\s*R_\w+\s+", "", body).strip())
            continue
        body = body.split("#")[0].strip()
        if not body or body.startswith("(bad)"):
            continue
        words = body.split(None, 1)
        while words and words[0] in PREFIXES and len(words) > 1:
            words = words[1].split(None, 1)
        mnemonic = words[0]
        rest = words[1] if len(words) > 1 else ""
        target = None
        jump = re.match(r"^([0-9a-f]+) <(.+)>$", rest)
        if jump:
            target = (int(jump.group(1), 16), jump.group(2))
            operands = []
        else:
            operands = [Operand(t, bits) for t in split_operands(rest)]
        functions[current].append(Instruction(int(match.group(1), 16), mnemonic, operands, body, target, reloc))
    return functions, bits


def argument_count(name):
    """Parameters in a demangled signature; None when it has none to read."""
    if not name.endswith(")"):
        return None
    depth, start = 0, None
    for i in range(len(name) - 1, -1, -1):
        c = name[i]
        if c == ")":
            depth += 1
        elif c == "(":
            depth -= 1
            if depth == 0:
                start = i
                break
    inner = name[start + 1:-1].strip()
    if inner in ("", "void"):
        return 0
    depth, count = 0, 1
    for c in inner:
        if c in "<([":
            depth += 1
        elif c in ">)]":
            depth -= 1
        elif c == "," and depth == 0:
            count += 1
    return count


def bare(name):
    """A call target's plain name: no PLT suffix, no leading underscore of
    32-bit Windows, no parameters."""
    name = re.sub(r"@plt$|@PLT$", "", name)
    name = re.sub(r"\+0x[0-9a-f]+$", "", name)
    return name


class Checker:
    def __init__(self, functions, bits):
        self.functions, self.bits = functions, bits
        self.windows = bits == "win64"
        self.bits = 64 if self.windows else bits
        self.width = self.bits // 8
        self.args = ARGS_WIN64 if self.windows else ARGS_64
        self.caller_saved = {64: CALLER_SAVED_WIN64 if self.windows else CALLER_SAVED_64, 32: CALLER_SAVED_32}[self.bits]

    def callee_ok(self, name):
        """(allowed, public arguments needed)"""
        plain = bare(name)
        if plain in self.functions:
            return True, argument_count(plain)
        for helper, count in HELPERS.items():
            if plain in (helper, "_" + helper) or plain.startswith(helper + "@"):
                return True, count
        if PIC_THUNK.match(plain):
            return True, 0
        return False, 0

    def analyse(self, name):
        code = self.functions[name]
        if not code:
            return []
        index_of = {ins.address: i for i, ins in enumerate(code)}
        entry = State()
        entry.regs["rsp"] = Value(stack=(0, 0))
        states = {0: entry}
        work = [0]
        faults = {}
        while work:
            i = work.pop()
            state = states[i].copy()
            ins = code[i]
            successors = self.step(ins, state, faults, name, index_of)
            for j in successors:
                if j is None or j >= len(code):
                    continue
                if j not in states:
                    states[j] = state.copy()
                    work.append(j)
                elif states[j].join(state):
                    work.append(j)
        return sorted(faults.values())

    # -- one instruction ----------------------------------------------------
    def fault(self, faults, ins, why):
        faults.setdefault((ins.address, why), (ins.address, f"{ins.address:#x}: {ins.text}  -- {why}"))

    def value_of(self, op, state):
        if op.gpr:
            return state.reg(op.gpr)
        if op.mask:
            return state.reg(op.mask)
        if op.vector:
            return SECRET
        return PUBLIC

    def stack_key(self, op, state):
        """The slot an operand addresses: ("slot", key), ("array", None), or None off the stack."""
        if not op.memory or op.rip or op.absolute or op.base is None:
            return None
        base = state.reg(op.base)
        if base.stack is None:
            return None
        if base.stack == "?" or op.index is not None:
            return ("array", None)
        epoch, offset = base.stack
        return ("slot", (epoch, offset + op.disp))

    def load(self, op, state, size):
        """The value a general-register load reads."""
        if op.rip or op.absolute:
            return PUBLIC
        if op.base and state.reg(op.base).pic and op.index is None:
            return PUBLIC
        where = self.stack_key(op, state)
        if where is None:
            return SECRET  # data behind a pointer argument
        if where[0] == "array":
            return SECRET if state.array_secret else PUBLIC
        return state.slot(*where[1], size)

    def store(self, op, state, value, size):
        where = self.stack_key(op, state)
        if where is None:
            return
        if where[0] == "array":
            state.array_secret |= value.secret
            return
        epoch, offset = where[1]
        for key in [k for k, (s, _) in state.slots.items()
                    if k[0] == epoch and offset <= k[1] and k[1] + s <= offset + size]:
            del state.slots[key]
        state.slots[(epoch, offset)] = (size, value)

    def adjust_sp(self, state, delta):
        sp = state.reg("rsp")
        if isinstance(sp.stack, tuple):
            state.regs["rsp"] = Value(stack=(sp.stack[0], sp.stack[1] + delta))

    def step(self, ins, state, faults, name, index_of):
        m, ops = ins.mnemonic, ins.operands
        here = index_of[ins.address]
        nxt = here + 1
        if m.startswith("nop") or m.startswith("endbr") or m in ("int3", "ud2", "hlt"):
            return [] if m in ("ud2", "hlt") else [nxt]
        if "gather" in m or "scatter" in m:
            self.fault(faults, ins, "gather/scatter: fetches by secret indices")

        # Every memory access must have a public address (lea and nop address nothing).
        if m != "lea":
            for op in ops:
                if op.memory:
                    secret = [r for r in op.address_registers() if state.reg(r).secret]
                    if secret:
                        self.fault(faults, ins, f"address depends on a secret ({', '.join(secret)})")

        # Control flow.
        if m == "ret" or m.startswith("ret") or m == "iret":
            return []
        if m.startswith("j") or m.startswith("loop"):
            conditional = m not in ("jmp",)
            if conditional and (state.flags or (m in ("jrcxz", "jecxz") and state.reg("rcx").secret)):
                self.fault(faults, ins, "branch on flags that depend on a secret")
            if ins.target is None:
                self.fault(faults, ins, "indirect jump or tail call: its targets cannot be checked")
                return []
            address, label = ins.target
            inside = re.sub(r"\+0x[0-9a-f]+$", "", label) == name and address in index_of and not ins.reloc
            if not inside:  # a tail call
                self.check_call(ins, state, faults, ins.reloc or label)
                return [nxt] if conditional else []
            target = index_of[address]
            return [target, nxt] if conditional else [target]
        if m == "call":
            if ins.target is None:
                self.fault(faults, ins, "indirect call: its callee cannot be checked")
            else:
                callee = ins.reloc or ins.target[1]
                self.check_call(ins, state, faults, callee)
                thunk = PIC_THUNK.match(bare(callee))
                if thunk:
                    state.regs[GPR[thunk.group(1) or thunk.group(2)]] = Value(pic=True)
                    return [nxt]
            for family in self.caller_saved:
                state.regs.pop(family, None)
            state.flags = False
            return [nxt]
        if m == "leave":
            bp = state.reg("rbp")
            state.regs["rsp"] = Value(stack=bp.stack)
            top = state.reg("rsp")
            state.regs["rbp"] = PUBLIC if top.stack is None else self.load_slot_value(state, top, self.width)
            self.adjust_sp(state, self.width)
            return [nxt]

        self.data_flow(ins, state, faults)
        return [nxt]

    def load_slot_value(self, state, sp, size):
        if not isinstance(sp.stack, tuple):
            return PUBLIC
        return state.slot(*sp.stack, size)

    def check_call(self, ins, state, faults, callee):
        allowed, count = self.callee_ok(callee)
        if not allowed:
            self.fault(faults, ins, f"calls {bare(callee)}, which is not checked")
            return
        count = count or 0
        if self.bits == 64:
            secret = [r for r in self.args[:count] if state.reg(r).secret]
        else:
            sp = state.reg("rsp")
            secret = []
            if isinstance(sp.stack, tuple):
                for k in range(count):
                    if self.load_slot_value(state, Value(stack=(sp.stack[0], sp.stack[1] + 4 * k)), 4).secret:
                        secret.append(f"argument {k + 1}")
        if secret:
            self.fault(faults, ins, f"passes a secret to {bare(callee)} ({', '.join(secret)})")

    def data_flow(self, ins, state, faults):
        m, ops = ins.mnemonic, ins.operands
        if m == "push":
            value = self.value_of(ops[0], state) if not ops[0].memory else self.load(ops[0], state, self.width)
            self.adjust_sp(state, -self.width)
            sp = state.reg("rsp")
            if isinstance(sp.stack, tuple):
                state.slots[sp.stack] = (self.width, value)
            return
        if m == "pop":
            sp = state.reg("rsp")
            value = self.load_slot_value(state, sp, self.width)
            self.adjust_sp(state, self.width)
            if ops and ops[0].gpr:
                state.regs[ops[0].gpr] = value
            return
        if m in ("cdq", "cqo", "cwd"):
            state.regs["rdx"] = Value(secret=state.reg("rax").secret)
            return
        if m in ("cdqe", "cwde", "cbw"):
            return
        if m in ("div", "idiv", "mul", "imul") and len(ops) == 1:
            src = self.value_of(ops[0], state) if not ops[0].memory else self.load(ops[0], state, ops[0].size or 4)
            secret = src.secret or state.reg("rax").secret or (m in ("div", "idiv") and state.reg("rdx").secret)
            if m in ("div", "idiv") and secret:
                self.fault(faults, ins, "division with a secret operand: its time depends on the value")
            state.regs["rax"] = state.regs["rdx"] = Value(secret=secret)
            state.flags = secret
            return
        if m.startswith("rep") or m in ("stos", "movs") or m.startswith("stos") or m.startswith("movs") and not ops:
            return
        if not ops:
            return

        dst, sources = ops[0], ops[1:]
        if COMPARE.match(m):
            state.flags = any(self.read(op, state).secret for op in ops)
            return
        if m == "xchg" and len(ops) == 2 and ops[0].gpr and ops[1].gpr:
            a, b = state.reg(ops[0].gpr), state.reg(ops[1].gpr)
            state.regs[ops[0].gpr], state.regs[ops[1].gpr] = b, a
            return

        if dst.memory:
            # A store: the value is every source's, or the destination's own
            # for a read-modify-write with an immediate.
            if m in ("mov", "kmovd", "kmovq", "kmovw", "kmovb") and len(sources) == 1 and not sources[0].vector:
                value = self.read(sources[0], state)
            else:
                value = Value(secret=any(self.read(op, state).secret for op in sources)
                              or (READS_FLAGS.match(m) is not None and state.flags))
            if not WRITE_ONLY.match(m) and not m.startswith("vmov") and not m.startswith("mov"):
                value = value.join(self.load(dst, state, dst.size or self.width)) if self.stack_key(dst, state) else value
            self.store(dst, state, value, dst.size or self.width)
            if not KEEPS_FLAGS.match(m):
                state.flags = value.secret
            return
        if dst.mask:
            # kmov from a general register or memory parks a value; every
            # other mask is computed from vectors.
            if m.startswith("kmov") and sources and not sources[0].vector:
                state.regs[dst.mask] = self.read(sources[0], state)
            else:
                state.regs[dst.mask] = SECRET
            return
        if not dst.gpr:
            # A vector destination: secret by definition, nothing to track.
            if not KEEPS_FLAGS.match(m):
                state.flags = True
            return

        family = dst.gpr
        if m in ("xor", "sub", "sbb") and len(ops) == 2 and ops[1].gpr == family and m != "sbb":
            state.regs[family] = PUBLIC  # a zero idiom
            state.flags = False
            return
        if m == "lea":
            src = ops[1]
            regs = [state.reg(r) for r in src.address_registers()]
            base = state.reg(src.base) if src.base else PUBLIC
            if src.base and base.stack and src.index is None and isinstance(base.stack, tuple):
                state.regs[family] = Value(stack=(base.stack[0], base.stack[1] + src.disp))
            elif src.base and base.stack:
                state.regs[family] = Value(secret=any(v.secret for v in regs), stack="?")
            else:
                state.regs[family] = Value(secret=any(v.secret for v in regs))
            return
        if m == "and" and family == "rsp" and sources and sources[0].immediate:
            state.epochs += 1
            state.regs["rsp"] = Value(stack=(state.epochs, 0))
            return
        if family == "rsp" and m in ("sub", "add") and sources and sources[0].immediate:
            delta = int(sources[0].text, 0)
            self.adjust_sp(state, -delta if m == "sub" else delta)
            return

        if m.startswith("kmov") and sources and sources[0].mask:
            state.regs[family] = state.reg(sources[0].mask)
            return
        values = [self.read(op, state) for op in sources]
        if not WRITE_ONLY.match(m) or (m == "imul" and len(ops) == 2):
            values.append(state.reg(family))
        if READS_FLAGS.match(m):
            values.append(Value(secret=state.flags))
        if m in ("shl", "shr", "sar", "rol", "ror", "shld", "shrd") and any(op.text == "cl" for op in sources):
            values.append(state.reg("rcx"))
        secret = any(v.secret for v in values)
        if m in ("mov", "movzx", "movsx", "movsxd", "movabs") and len(values) == 1:
            result = values[0]
        elif m in ("add", "sub") and state.reg(family).stack and sources and sources[0].immediate:
            base = state.reg(family)
            result = Value(stack=(base.stack[0], base.stack[1] + int(sources[0].text, 0) * (1 if m == "add" else -1))
                           if isinstance(base.stack, tuple) else "?")
        elif any(v.stack for v in values) and not secret:
            result = Value(stack="?")
        else:
            result = Value(secret=secret, pic=len(values) == 2 and values[-1].pic and m == "add")
        state.regs[family] = result
        if not KEEPS_FLAGS.match(m):
            state.flags = secret

    def read(self, op, state):
        if op.memory:
            return self.load(op, state, op.size or self.width)
        return self.value_of(op, state)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--objects", required=True, help="comma-separated objects whose functions are checked")
    parser.add_argument("--callees", default="", help="comma-separated objects of functions they may call, checked too")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--expect-faults", action="store_true")
    mode.add_argument("--fixture", action="store_true")
    args = parser.parse_args()

    objects = [p for p in args.objects.split(",") if p]
    callees = [p for p in args.callees.split(",") if p]
    if not objects:
        print("no object to check: the build made none of the files named")
        return 1
    functions, bits = {}, None
    for path in objects + callees:
        found, bits = disassemble(args.objdump, path)
        functions.update(found)
    checker = Checker(functions, bits)
    faults_by_function = {}
    for name, code in functions.items():
        if code:
            faults_by_function[name] = checker.analyse(name)

    total = 0
    for name, faults in faults_by_function.items():
        status = f"{len(faults)} faults" if faults else "ok"
        print(f"{status:>10}  {name}")
        for _, text in faults[:12]:
            print(f"            {text}")
        if len(faults) > 12:
            print(f"            ... and {len(faults) - 12} more")
        total += len(faults)
    print(f"{checker.bits}-bit code, {len(faults_by_function)} functions, {total} faults")

    if args.fixture:
        wrong = [n for n, f in faults_by_function.items()
                 if (n.startswith("ct_fault_") and not f) or (n.startswith("ct_clean_") and f)]
        named = [n for n in faults_by_function if n.startswith(("ct_fault_", "ct_clean_"))]
        if not named:
            print("the fixture defines no ct_fault_* or ct_clean_* function")
            return 1
        for n in wrong:
            print(f"wrong verdict: {n}")
        return 1 if wrong else 0
    if args.expect_faults:
        # Table look-ups by data bytes, not merely a call the checker cannot follow.
        indexed = sum(1 for faults in faults_by_function.values() for _, text in faults if "address depends" in text)
        print(f"{indexed} secret-indexed memory operands found, as expected" if indexed
              else "no secret-indexed memory operand found where the code has them")
        return 0 if indexed else 1
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
