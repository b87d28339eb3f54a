"""A 32-bit Windows DLL (PE32, i386) run inside the Unicorn CPU emulator, for machines whose
kernel cannot run 32-bit code.

The image is mapped at a base of our choosing (its relocations applied), each import is a thunk
that traps into Python (the subset of KERNEL32/msvcrt/ADVAPI32 that the model library reaches,
answered here; any other import stops the run with its name), FS points at a thread block with
static TLS, the TLS callbacks and the entry point run as a loader runs them, and exports are
called cdecl with the stack at an alignment the caller chooses.

The emulator does not fault on a misaligned operand of the SSE instructions that require 16-byte
alignment, where a real processor does: every such instruction of the image is found by
disassembly and its effective address checked when it runs (each address its first few times,
which finds misalignment from the stack or the heap without slowing long loops).
"""
import os
import re
import struct
import subprocess
import sys

from unicorn import (UC_ARCH_X86, UC_HOOK_CODE, UC_HOOK_MEM_INVALID, UC_MODE_32, UC_PROT_ALL,
                     UC_PROT_EXEC, UC_PROT_READ, UC_PROT_WRITE, Uc, UcError)
from unicorn import x86_const as X

PAGE = 0x1000

# The address space of the emulated process.
STOP = 0x00010000        # return address of every call made from here: emulation ends on it
THUNKS = 0x00020000      # one 16-byte thunk per import
THUNK_SLOTS = 0x00030000  # an 8-byte result slot per thunk (doubles returned on the x87 stack)
THUNK_COUNT = 0x1000
RESUME = THUNKS + 16 * (THUNK_COUNT - 2)  # where a call from an import returns
NATIVE = 0x00050000      # imports written as x86 code (those that call back into the image)
GDT = 0x00040000
TEB = 0x00041000
PEB = 0x00042000
TLS_ARRAY = 0x00043000
STACK_BOTTOM = 0x00100000
STACK_SIZE = 0x00100000  # 1 MB, as a Windows host thread has by default
STACK_TOP = STACK_BOTTOM + STACK_SIZE
IMAGE_BASE = 0x20000000  # not the image's preferred base: the relocations are exercised
HOST_EXE = 0x00400000     # the host program's image: only its headers
HEAP = 0x40000000
HEAP_END = 0x80000000
HEAP_CHUNK = 0x01000000


def align_up(v, a):
    return (v + a - 1) & ~(a - 1)


class EmulationError(Exception):
    """The DLL did something the runner does not provide or a processor would fault on."""


class Image:
    """The parts of a PE32 file that a loader reads."""

    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b'MZ':
            raise EmulationError('%s is not a PE file' % path)
        pe = struct.unpack_from('<I', d, 0x3C)[0]
        if d[pe:pe + 4] != b'PE\0\0':
            raise EmulationError('%s is not a PE file' % path)
        machine, nsect, _, _, _, optsize, _ = struct.unpack_from('<HHIIIHH', d, pe + 4)
        opt = pe + 24
        if machine != 0x14C or struct.unpack_from('<H', d, opt)[0] != 0x10B:
            raise EmulationError('%s is not a 32-bit x86 image' % path)
        self.entry = struct.unpack_from('<I', d, opt + 16)[0]
        self.preferred_base = struct.unpack_from('<I', d, opt + 28)[0]
        self.size = struct.unpack_from('<I', d, opt + 56)[0]
        self.header_size = struct.unpack_from('<I', d, opt + 60)[0]
        ndirs = struct.unpack_from('<I', d, opt + 92)[0]
        self.dirs = [struct.unpack_from('<II', d, opt + 96 + 8 * i) for i in range(ndirs)]
        self.sections = []
        for i in range(nsect):
            s = pe + 24 + optsize + 40 * i
            name = d[s:s + 8].rstrip(b'\0').decode('latin-1')
            vsize, rva, rawsize, rawptr = struct.unpack_from('<IIII', d, s + 8)
            flags = struct.unpack_from('<I', d, s + 36)[0]
            self.sections.append((name, rva, vsize, rawptr, rawsize, flags))

    def directory(self, index):
        return self.dirs[index] if index < len(self.dirs) else (0, 0)


class Heap:
    """malloc for the emulated process: blocks 8 mod 16, as the 32-bit Windows heap may give
    them (it promises 8), so that code counting on more is caught by the alignment checks."""

    def __init__(self, uc):
        self.uc = uc
        self.top = HEAP
        self.mapped = HEAP
        self.live = {}
        self.free_lists = {}
        self.in_use = 0

    def _grow(self, end):
        while self.mapped < end:
            if self.mapped >= HEAP_END:
                return False
            self.uc.mem_map(self.mapped, HEAP_CHUNK, UC_PROT_READ | UC_PROT_WRITE)
            self.mapped += HEAP_CHUNK
        return True

    def alloc(self, size, zero=False):
        size = max(16, align_up(size, 16))
        spare = self.free_lists.get(size)
        if spare:
            addr = spare.pop()
            if zero:
                self.uc.mem_write(addr, b'\0' * size)
        else:
            addr = self.top + 8
            if not self._grow(addr + size + 8):
                return 0
            self.top = addr + size + 8
        self.live[addr] = size
        self.in_use += size
        return addr

    def free(self, addr):
        if addr == 0:
            return
        size = self.live.pop(addr, None)
        if size is None:
            raise EmulationError('free of 0x%x, which is not a live heap block' % addr)
        self.in_use -= size
        self.free_lists.setdefault(size, []).append(addr)

    def size_of(self, addr):
        return self.live.get(addr)

    def realloc(self, addr, size):
        if addr == 0:
            return self.alloc(size)
        old = self.size_of(addr)
        if old is None:
            raise EmulationError('realloc of 0x%x, which is not a live heap block' % addr)
        if size == 0:
            self.free(addr)
            return 0
        if align_up(max(size, 16), 16) <= old:
            return addr
        new = self.alloc(size)
        if new:
            self.uc.mem_write(new, bytes(self.uc.mem_read(addr, old)))
            self.free(addr)
        return new


# SSE instructions whose 128-bit memory operand must be 16-byte aligned: every packed
# instruction of the legacy encoding on an xmm register, but those that take unaligned or
# narrower memory.
_UNALIGNED_OK = re.compile(
    r'^(movups|movupd|movdqu|lddqu|movlps|movhps|movlpd|movhpd|movq|movd|movss|movsd|'
    r'cvtps2pd|cvtdq2pd|cvtpi2ps|cvtpi2pd|pinsr.|pextr.|pmovzx..|pmovsx..|movddup|'
    r'insertps|extractps|maskmovdqu|movnti|(add|sub|mul|div|min|max|sqrt|rcp|rsqrt|round|cmp[a-z]*)s[sd]|'
    r'comis[sd]|ucomis[sd]|'
    r'cvt.*s[sd].*|cvt.*2s[sd]|prefetch.*|clflush|[lfs]xsave.*|fxrstor|stmxcsr|ldmxcsr)$')
_MEM = re.compile(r'^(?:%(\w+):)?(-?0x[0-9a-f]+|-?\d+)?\((%\w+)?(?:,(%\w+)(?:,(\d))?)?\)$')


def aligned_operand_instructions(objdump, path, base):
    """(address, operand) of each instruction of the image that needs a 16-byte aligned memory
    operand; the operand as objdump writes it (AT&T), the address at the mapped base."""
    text = subprocess.run([objdump, '-d', '--no-show-raw-insn', path], check=True,
                          capture_output=True, text=True).stdout
    found = []
    image_base = None
    for line in text.splitlines():
        m = re.match(r'^ *([0-9a-f]+):\t(\S+)\s+(.*)$', line)
        if image_base is None:
            b = re.search(r'ImageBase\s+([0-9a-f]+)', line)
        if not m:
            continue
        mnemonic, args = m.group(2), m.group(3).split('#')[0].strip()
        if '%xmm' not in args or '(' not in args or _UNALIGNED_OK.match(mnemonic):
            continue
        # The memory operand: the one with parentheses; AT&T separates operands by commas
        # outside them.
        depth, parts, cur = 0, [], ''
        for ch in args:
            if ch == '(':
                depth += 1
            elif ch == ')':
                depth -= 1
            if ch == ',' and depth == 0:
                parts.append(cur)
                cur = ''
            else:
                cur += ch
        parts.append(cur)
        mem = [p.strip() for p in parts if '(' in p]
        if len(mem) == 1:
            found.append((int(m.group(1), 16), mnemonic, mem[0]))
    return found


_REGS = {'eax': X.UC_X86_REG_EAX, 'ebx': X.UC_X86_REG_EBX, 'ecx': X.UC_X86_REG_ECX,
         'edx': X.UC_X86_REG_EDX, 'esi': X.UC_X86_REG_ESI, 'edi': X.UC_X86_REG_EDI,
         'ebp': X.UC_X86_REG_EBP, 'esp': X.UC_X86_REG_ESP}


class Process:
    """One emulated process with the DLL loaded."""

    def __init__(self, dll_path, system, objdump=None, align_checks=4):
        self.uc = Uc(UC_ARCH_X86, UC_MODE_32)
        self.system = system
        self.image = Image(dll_path)
        self.path = dll_path
        self.heap = Heap(self.uc)
        self.thunks = {}        # thunk address -> (dll, name, handler or None)
        self.by_name = {}       # (dll upper, name) -> thunk address
        self.next_thunk = 0
        self.misaligned = []
        self.pending = []       # imports waiting for a function of the image they called
        self.trace = bool(os.environ.get('KORVEL_PE32_TRACE'))
        self.aligned_checked = 0
        self._setup_machine()
        self.base = IMAGE_BASE
        self._map_image()
        self.exports = self._read_exports()
        self.system.attach(self)
        self._bind_imports()
        if objdump:
            self._hook_aligned(objdump, align_checks)
        self._setup_tls()

    # ---- the machine ----
    def _setup_machine(self):
        uc = self.uc
        self.next_native = NATIVE
        for addr, size in ((STOP, PAGE), (THUNKS, 0x10000), (THUNK_SLOTS, 0x10000), (NATIVE, PAGE),
                           (GDT, PAGE), (TEB, PAGE), (PEB, PAGE), (TLS_ARRAY, PAGE),
                           (STACK_BOTTOM, STACK_SIZE)):
            uc.mem_map(addr, size, UC_PROT_ALL if addr in (STOP, THUNKS, NATIVE) else
                       UC_PROT_READ | UC_PROT_WRITE)
        uc.mem_write(STOP, b'\xf4')  # never executed: emulation stops on reaching it
        uc.mem_write(RESUME, b'\xc3')  # never executed either: its hook moves on
        # The host program's headers, for code that looks at GetModuleHandle(NULL): a PE32
        # image with no sections.
        uc.mem_map(HOST_EXE, PAGE, UC_PROT_READ)
        exe = bytearray(PAGE)
        exe[0:2] = b'MZ'
        struct.pack_into('<I', exe, 0x3C, 0x40)
        struct.pack_into('<4sHHIIIHH', exe, 0x40, b'PE\0\0', 0x14C, 0, 0, 0, 0, 0xE0, 0x102)
        struct.pack_into('<HBBIIIIII', exe, 0x58, 0x10B, 2, 0, 0, 0, 0, 0, 0, 0)
        struct.pack_into('<IIIIII', exe, 0x58 + 28, HOST_EXE, PAGE, 0x200, 0, 0, 0)
        struct.pack_into('<II', exe, 0x58 + 56, PAGE, 0x200)
        struct.pack_into('<I', exe, 0x58 + 92, 16)
        uc.mem_write(HOST_EXE, bytes(exe))
        # Flat code and data segments, and FS on the thread block.
        def descriptor(base, limit, access, flags=0xC):
            return struct.pack('<HHBBBB', limit & 0xFFFF, base & 0xFFFF, (base >> 16) & 0xFF,
                               access, (flags << 4) | ((limit >> 16) & 0xF), base >> 24)
        gdt = (b'\0' * 8 + descriptor(0, 0xFFFFF, 0x9B) + descriptor(0, 0xFFFFF, 0x93) +
               descriptor(TEB, 0xFFF, 0x93, 0x4))
        uc.mem_write(GDT, gdt)
        uc.reg_write(X.UC_X86_REG_GDTR, (0, GDT, len(gdt) - 1, 0))
        uc.reg_write(X.UC_X86_REG_CS, 1 << 3)
        for r in (X.UC_X86_REG_DS, X.UC_X86_REG_ES, X.UC_X86_REG_SS, X.UC_X86_REG_GS):
            uc.reg_write(r, 2 << 3)
        uc.reg_write(X.UC_X86_REG_FS, 3 << 3)
        # SSE on (OSFXSR, OSXMMEXCPT); the x87 control word a Windows process starts with.
        uc.reg_write(X.UC_X86_REG_CR4, uc.reg_read(X.UC_X86_REG_CR4) | 0x600)
        uc.reg_write(X.UC_X86_REG_CR0, (uc.reg_read(X.UC_X86_REG_CR0) & ~0x4) | 0x2)
        uc.reg_write(X.UC_X86_REG_FPCW, 0x27F)
        uc.reg_write(X.UC_X86_REG_MXCSR, 0x1F80)
        # The thread block: SEH chain end, stack bounds, itself, the process block.
        teb = struct.pack('<IIIIIII', 0xFFFFFFFF, STACK_TOP, STACK_BOTTOM, 0, 0, 0, TEB)
        uc.mem_write(TEB, teb)
        uc.mem_write(TEB + 0x20, struct.pack('<II', 0x1000, 0x1004))
        uc.mem_write(TEB + 0x2C, struct.pack('<II', TLS_ARRAY, PEB))
        uc.mem_write(PEB + 8, struct.pack('<I', IMAGE_BASE))
        uc.hook_add(UC_HOOK_CODE, self._on_thunk, begin=THUNKS, end=THUNKS + 0x10000 - 1)
        uc.hook_add(UC_HOOK_MEM_INVALID, self._on_bad_access)

    def _on_bad_access(self, uc, access, address, size, value, user):
        # Kept for the message: the emulator then stops with its own error.
        self.bad_access = (address, size)
        return False

    def where(self, eip):
        t = self.thunks.get(eip)
        if t:
            return '%s!%s' % (t[0], t[1])
        if self.base <= eip < self.base + self.image.size:
            return 'image+0x%x (preferred address 0x%x)' % (
                eip - self.base, eip - self.base + self.image.preferred_base)
        return '0x%x' % eip

    # ---- the image ----
    def _map_image(self):
        im, uc = self.image, self.uc
        size = align_up(im.size, PAGE)
        mem = bytearray(size)
        mem[:im.header_size] = im.data[:im.header_size]
        perms = []
        for name, rva, vsize, rawptr, rawsize, flags in im.sections:
            n = min(rawsize, vsize) if vsize else rawsize
            mem[rva:rva + n] = im.data[rawptr:rawptr + n]
            p = UC_PROT_READ
            if flags & 0x20000000:
                p |= UC_PROT_EXEC
            if flags & 0x80000000:
                p |= UC_PROT_WRITE
            perms.append((rva, align_up(max(vsize, rawsize), PAGE), p))
        # Relocations: the image was linked for its preferred base.
        delta = (self.base - im.preferred_base) & 0xFFFFFFFF
        rva, rsize = im.directory(5)
        pos, end = rva, rva + rsize
        while pos < end:
            page, block = struct.unpack_from('<II', mem, pos)
            if block < 8:
                break
            for e in struct.unpack_from('<%dH' % ((block - 8) // 2), mem, pos + 8):
                kind = e >> 12
                if kind == 0:
                    continue
                if kind != 3:
                    raise EmulationError('relocation type %d is not handled' % kind)
                at = page + (e & 0xFFF)
                v = struct.unpack_from('<I', mem, at)[0]
                struct.pack_into('<I', mem, at, (v + delta) & 0xFFFFFFFF)
            pos += block
        uc.mem_map(self.base, size, UC_PROT_READ)
        uc.mem_write(self.base, bytes(mem))
        # Section rights last: code cannot be written, read-only data stays so.
        for rva, psize, p in perms:
            uc.mem_protect(self.base + rva, psize, p)

    def read(self, addr, n):
        return bytes(self.uc.mem_read(addr, n)) if n else b''

    def u32(self, addr):
        return struct.unpack('<I', self.uc.mem_read(addr, 4))[0]

    def put32(self, addr, v):
        self.uc.mem_write(addr, struct.pack('<I', v & 0xFFFFFFFF))

    def cstr(self, addr, limit=1 << 20):
        if addr == 0:
            return None
        out = bytearray()
        while len(out) < limit:
            chunk = self.uc.mem_read(addr + len(out), 64)
            z = chunk.find(0)
            if z >= 0:
                out += chunk[:z]
                return bytes(out)
            out += chunk
        raise EmulationError('unterminated string at 0x%x' % addr)

    def wstr(self, addr, limit=1 << 20):
        if addr == 0:
            return None
        out = bytearray()
        while len(out) < 2 * limit:
            c = self.uc.mem_read(addr + len(out), 2)
            if c == b'\0\0':
                return out.decode('utf-16-le')
            out += c
        raise EmulationError('unterminated wide string at 0x%x' % addr)

    def _read_exports(self):
        rva, size = self.image.directory(0)
        if not size:
            return {}
        e = self.base + rva
        nfun, nnames, funs, names, ords = struct.unpack('<IIIII', self.read(e + 20, 20))
        out = {}
        for i in range(nnames):
            name = self.cstr(self.base + self.u32(self.base + names + 4 * i)).decode()
            ordinal = struct.unpack('<H', self.read(self.base + ords + 2 * i, 2))[0]
            out[name] = self.base + self.u32(self.base + funs + 4 * ordinal)
        return out

    # ---- imports ----
    def thunk(self, dll, name):
        """The address of the thunk of dll!name (made on first request)."""
        key = (dll.upper(), name)
        if key in self.by_name:
            return self.by_name[key]
        if self.next_thunk >= THUNK_COUNT:
            raise EmulationError('too many imports')
        addr = THUNKS + 16 * self.next_thunk
        slot = THUNK_SLOTS + 8 * self.next_thunk
        self.next_thunk += 1
        api = self.system.lookup(dll, name)
        if api is not None and api.code:
            addr = self.next_native
            self.next_native = align_up(addr + len(api.code), 16)
            self.uc.mem_write(addr, api.code)
            self.by_name[key] = addr
            return addr
        if api is None:
            code = b'\xc3'
        elif api.returns_double:
            code = b'\xdd\x05' + struct.pack('<I', slot) + b'\xc3'  # fld qword [slot]; ret
        elif api.stdcall and api.nargs:
            code = b'\xc2' + struct.pack('<H', 4 * api.nargs)
        else:
            code = b'\xc3'
        self.uc.mem_write(addr, code)
        self.thunks[addr] = (dll, name, api, slot)
        self.by_name[key] = addr
        return addr

    def _bind_imports(self):
        rva, size = self.image.directory(1)
        self.imports = []
        pos = self.base + rva
        while True:
            ilt, _, _, name_rva, iat = struct.unpack('<IIIII', self.read(pos, 20))
            if name_rva == 0:
                break
            dll = self.cstr(self.base + name_rva).decode()
            table = ilt or iat
            i = 0
            while True:
                entry = self.u32(self.base + table + 4 * i)
                if entry == 0:
                    break
                if entry & 0x80000000:
                    raise EmulationError('%s: import by ordinal %d' % (dll, entry & 0xFFFF))
                fname = self.cstr(self.base + entry + 2).decode()
                data = self.system.data_import(self, dll, fname)
                self.put32(self.base + iat + 4 * i, data if data is not None else self.thunk(dll, fname))
                self.imports.append((dll, fname))
                i += 1
            pos += 20

    def _on_thunk(self, uc, address, size, user):
        if address == RESUME:
            gen, esp, api = self.pending.pop()
            self._step(gen, esp, api, uc.reg_read(X.UC_X86_REG_EAX))
            return
        t = self.thunks.get(address)
        if t is None:
            return  # the ret after a thunk's fld
        dll, name, api, slot = t
        if api is None:
            esp = uc.reg_read(X.UC_X86_REG_ESP)
            raise EmulationError('the DLL called %s!%s, which this runner does not provide '
                                 '(called from %s)' % (dll, name, self.where(self.u32(esp))))
        esp = uc.reg_read(X.UC_X86_REG_ESP)
        args = struct.unpack('<%dI' % api.nargs, self.read(esp + 4, 4 * api.nargs)) if api.nargs else ()
        self.system.calls[name] = self.system.calls.get(name, 0) + 1
        result = api.func(self.system, self, *args)
        if api.calls_back:
            self._step(result, esp, api, None)
            return
        if self.trace:
            print('  %s%s -> %r from %s' % (name, tuple(hex(a) for a in args), result,
                                            self.where(self.u32(esp))), file=sys.stderr)
        if api.returns_double:
            uc.mem_write(slot, struct.pack('<d', result))
        elif isinstance(result, tuple):
            uc.reg_write(X.UC_X86_REG_EAX, result[0] & 0xFFFFFFFF)
            uc.reg_write(X.UC_X86_REG_EDX, result[1] & 0xFFFFFFFF)
        elif result is not None:
            uc.reg_write(X.UC_X86_REG_EAX, result & 0xFFFFFFFF)

    def _step(self, gen, esp, api, value):
        """Runs an import written as a generator on to its next call into the image (it yields
        the function and its argument words, and gets EAX back) or to its return."""
        uc = self.uc
        try:
            func, args = gen.send(value)
        except StopIteration as done:
            uc.reg_write(X.UC_X86_REG_EAX, (done.value or 0) & 0xFFFFFFFF)
            ret = self.u32(esp)
            uc.reg_write(X.UC_X86_REG_ESP, esp + 4 + (4 * api.nargs if api.stdcall else 0))
            uc.reg_write(X.UC_X86_REG_EIP, ret)
            return
        # The callee's frame below the import's own, returning into RESUME.
        sp = (esp - 64 - 4 * len(args)) & ~15
        sp -= 4
        uc.mem_write(sp, struct.pack('<I', RESUME) + struct.pack('<%dI' % len(args), *args))
        uc.reg_write(X.UC_X86_REG_ESP, sp)
        self.pending.append((gen, esp, api))
        uc.reg_write(X.UC_X86_REG_EIP, func)

    def arg_double(self, args, i):
        """The double passed in argument words i and i+1."""
        return struct.unpack('<d', struct.pack('<II', args[i], args[i + 1]))[0]

    # ---- alignment of SSE memory operands ----
    def _hook_aligned(self, objdump, checks):
        shift = self.base - self.image.preferred_base
        self.aligned_sites = aligned_operand_instructions(objdump, self.path, 0)
        for addr, mnemonic, operand in self.aligned_sites:
            m = _MEM.match(operand)
            if not m:
                raise EmulationError('cannot read the operand %s of %s' % (operand, mnemonic))
            seg, disp, base, index, scale = m.groups()
            what = (int(disp, 0) if disp else 0,
                    _REGS[base[1:]] if base else None,
                    _REGS[index[1:]] if index else None,
                    int(scale) if scale else 1,
                    seg, mnemonic, operand, [checks, None])
            site = addr + shift
            what[-1][1] = self.uc.hook_add(UC_HOOK_CODE, self._on_aligned, what, site, site)

    def _on_aligned(self, uc, address, size, what):
        disp, base, index, scale, seg, mnemonic, operand, left = what
        ea = disp
        if base is not None:
            ea += uc.reg_read(base)
        if index is not None:
            ea += scale * uc.reg_read(index)
        ea &= 0xFFFFFFFF
        if seg == 'fs':
            ea = (ea + TEB) & 0xFFFFFFFF
        self.aligned_checked += 1
        if ea & 15:
            self.misaligned.append((self.where(address), mnemonic, operand, ea))
            raise EmulationError('%s %s at %s: operand address 0x%x is not 16-byte aligned' %
                                 (mnemonic, operand, self.where(address), ea))
        left[0] -= 1
        if left[0] <= 0:
            uc.hook_del(left[1])

    # ---- static TLS, TLS callbacks, the entry point ----
    def _setup_tls(self):
        rva, size = self.image.directory(9)
        self.tls_callbacks = []
        if not size:
            return
        start, end, index_addr, callbacks, zero_fill, _ = struct.unpack(
            '<IIIIII', self.read(self.base + rva, 24))
        block = self.heap.alloc(end - start + zero_fill + 16, zero=True)
        block = align_up(block, 16)  # allocated with room to align
        self.uc.mem_write(block, self.read(start, end - start))
        self.put32(TLS_ARRAY, block)
        self.put32(index_addr, 0)
        while callbacks:
            cb = self.u32(callbacks)
            if cb == 0:
                break
            self.tls_callbacks.append(cb)
            callbacks += 4

    def attach(self):
        """What a loader does after mapping: TLS callbacks, then the entry point, each with
        DLL_PROCESS_ATTACH. Returns the entry point's result."""
        for cb in self.tls_callbacks:
            self.call(cb, [self.base, 1, 0], stdcall=True)
        if self.image.entry:
            return self.call(self.base + self.image.entry, [self.base, 1, 0], stdcall=True)
        return 1

    def call(self, func, args, entry_mod16=4, stdcall=False):
        """Calls func with 32-bit words args (cdecl unless stdcall), ESP at entry entry_mod16
        mod 16; returns EAX."""
        uc = self.uc
        esp = STACK_TOP - 0x100
        # At entry ESP points at the return address, below the arguments.
        esp -= 4 * len(args) + 4
        esp -= (esp - entry_mod16) % 16
        uc.mem_write(esp, struct.pack('<I', STOP) + struct.pack('<%dI' % len(args), *args))
        uc.reg_write(X.UC_X86_REG_ESP, esp)
        uc.reg_write(X.UC_X86_REG_EBP, 0)
        self.bad_access = None
        try:
            uc.emu_start(func, STOP)
        except UcError as e:
            eip = uc.reg_read(X.UC_X86_REG_EIP)
            what = ' (address 0x%x, %d bytes)' % self.bad_access if self.bad_access else ''
            raise EmulationError('%s%s in the block at %s' % (e, what, self.where(eip)))
        done = uc.reg_read(X.UC_X86_REG_ESP)
        expect = esp + 4 + (4 * len(args) if stdcall else 0)
        if done != expect:
            raise EmulationError('stack pointer 0x%x after the call, 0x%x expected' % (done, expect))
        return uc.reg_read(X.UC_X86_REG_EAX)

    # ---- memory for the caller ----
    def alloc(self, data):
        addr = self.heap.alloc(len(data) + 1)
        self.uc.mem_write(addr, bytes(data))
        return addr

    def free(self, addr):
        self.heap.free(addr)
