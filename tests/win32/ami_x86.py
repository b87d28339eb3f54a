#!/usr/bin/env python3
"""Drives the model library's three entry points through fixed chains and writes every result
to a dump that `win_host compare` reads (the format of tests/win/win_host.cpp):

  ami_x86.py run (--dll KorvelAMI_win32.dll | --so libKorvelAMI.so) --top DIR --dump FILE
             [--entry N] [--cases a,b | --skip a,b] [--channels a,b] [--fpcw WORD]
             [--objdump PATH]
      the 32-bit Windows DLL in the emulator (pe32.py), exports entered with ESP N mod 16
      (default 4, as a host built with another compiler may call) and, with --fpcw, with the
      x87 unit's control word set to WORD (a host that keeps it at another precision), every
      aligned SSE operand checked; or the Linux library in this process, for the reference.
      DIR is the project's folder (its data tables and examples); --cases, --skip and
      --channels pick chains and channels by name. The working folder holds table.ENS (the
      build's own format), foreign.ENS (the other's) and gets rec/.
  ami_x86.py load DLL
      loads the DLL and reports what loading did: exit 0 when it opened, read or listed no
      file and sent nothing to the debugger.
  ami_x86.py misaligned DLL --objdump PATH
      runs aligned-operand instructions of the DLL on an aligned and on a misaligned address,
      and calls an import the runner does not provide: exit 0 when the check passes the first,
      stops the second, and the call stops the run with the import's name.

The inputs are made here once, so both builds get the same bits.
"""
import argparse
import ctypes
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

BITS = 160


class Channel:
    """A channel: its sample interval, its impulse response in 1/s (a delay, then one-pole
    sections in cascade, y = (1 - a) x + a y) and the wave through it (random NRZ of +-swing
    through the same sections); the channels of tests/win/win_host.cpp, made the same way."""

    def __init__(self, name, spb, bit, taps, delay, sections, swing):
        self.name, self.spb, self.bit, self.taps = name, spb, bit, taps
        self.delay, self.sections, self.swing = delay, sections, swing
        self.ts = bit / spb

    def through(self, x):
        y = [0.0] * len(x)
        state = [0.0] * len(self.sections)
        for i in range(len(x)):
            v = x[i - self.delay] if i >= self.delay else 0.0
            for k, a in enumerate(self.sections):
                state[k] = (1.0 - a) * v + a * state[k]
                v = state[k]
            y[i] = v
        return y

    def impulse(self):
        unit = [0.0] * self.taps
        unit[0] = 1.0 / self.ts
        return self.through(unit)

    def wave(self):
        nrz = []
        state = 12345
        level = self.swing
        for i in range(BITS * self.spb):
            if i % self.spb == 0:
                state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
                level = self.swing if state >> 31 else -self.swing
            nrz.append(level)
        return self.through(nrz)


CHANNELS = [
    Channel('near', 16, 100e-12, 512, 2, [0.65], 0.5),
    Channel('lossy', 32, 100e-12, 1024, 12, [0.92, 0.85, 0.6], 0.2),
    Channel('small', 8, 50e-12, 256, 1, [0.5, 0.3], 0.02),
]


CDR = (' (CDR_PARM_DELTA 0.04) (CDR_PARM_ALPHA 0.03) (CDR_PARM_LOCK 12)'
       ' (CDR_PARM_LOCTOL 0.5) (CDR_PARM_LOCLEN 6)')
CTLE = (' (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE "3 12 30")'
        ' (CTLE_PARM_ZERO "2 18") (CTLE_PARM_OFST 0)')
PEAKING = (' (CTLE_PARM_TYPE CTLE_DATA_PARM) (CTLE_PARM_MODE CTLE_MODE_PASSIVE)'
           ' (CTLE_PARM_PEAK 8) (CTLE_PARM_BW 12) (CTLE_PARM_BOOST 6) (CTLE_PARM_OFST 0)')
RECORDS = ['ffe_Init_Inp.txt', 'ffe_Init_Out.txt', 'ffe_GetWave_Inp0.txt', 'ffe_GetWave_Out0.txt']


def chains(ctle_file):
    """The first channel's chains."""
    return [
        ('empty', '(empty)', 1000),
        ('ffe', '(ffe (MDL_SUB_MODS FFE) (FFE_PARM_TAPS -0.1,X,-0.2) (MDL_INP_SAVE rec/))', 1000),
        ('ctle_file', '(ctle_file (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) '
                      '(CTLE_PARM_FILE "' + ctle_file + '") (CTLE_PARM_INDX 1))', 1024),
        ('dsp', '(dsp (MDL_SUB_MODS "DSP DSP2") (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 4) '
                '(AMI_DSP_FC 3e10) (AMI_DSP2_FTTYPE FLT_TYPE_HS) (AMI_DSP2_FC 5e10) '
                '(AMI_DSP2_GAIN 5) (AMI_DSP2_SLOPE 1) (AMI_DSP2_FTFORM FLT_FORM_TRANSP2))', 500),
        ('dsp_ellipt', '(dsp_ellipt (MDL_SUB_MODS "DSP DSP2") (AMI_DSP_FTNAME FLT_NAME_BESSEL) '
                       '(AMI_DSP_FTTYPE FLT_TYPE_LS) (AMI_DSP_ORDER 4) (AMI_DSP_FC 1e10) '
                       '(AMI_DSP_GAIN -6) (AMI_DSP2_FTNAME FLT_NAME_ELLIPT) (AMI_DSP2_FTTYPE '
                       'FLT_TYPE_HP) (AMI_DSP2_ORDER 8) (AMI_DSP2_FC 3e10) (AMI_DSP2_RIPPLE 0.4) '
                       '(AMI_DSP2_W 0.6))', 500),
        ('vco', '(vco (MDL_SUB_MODS VCO) (VCO_PARM_KVAL 3e10) (VCO_PARM_FREQ 4e10) '
                '(VCO_PARM_INIP 0.7))', 1000),
        ('preset', '(preset (MDL_SUB_MODS FFE) (MDL_IDX_FILE table.ENS) (MDL_IDX_VALU 0))', 1000),
    ]


def every_channel(table_path, example):
    """The chains that take a sine, cosine, exponential, power or arc tangent, run on every
    channel: the CTLE from poles and zeros, from peaking values and from a table in each format,
    the DFE/CDR behind a CTLE, the example receiver, and the soft compression."""
    def table(name, column):
        return (' (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE "%s") (CTLE_PARM_INDX %d)'
                % (table_path(name), column))
    return [
        ('ctle_pz', '(ctle_pz (MDL_SUB_MODS CTLE)' + CTLE + ')', 777),
        ('ctle_peak', '(ctle_peak (MDL_SUB_MODS CTLE)' + PEAKING + ')', 1000),
        ('ctle_mag', '(ctle_mag (MDL_SUB_MODS CTLE)' + table('ctle_formats.csv', 1) + ')', 1000),
        ('ctle_db', '(ctle_db (MDL_SUB_MODS CTLE)' + table('ctle_formats.csv', 3) + ')', 1000),
        ('ctle_reim', '(ctle_reim (MDL_SUB_MODS CTLE)' + table('ctle_formats.csv', 5) + ')', 1000),
        ('ctle_rad', '(ctle_rad (MDL_SUB_MODS CTLE)' + table('ctle_formats.csv', 7) + ')', 1000),
        ('ctle_imp', '(ctle_imp (MDL_SUB_MODS CTLE)' + table('ctle_time.csv', 1) + ')', 1000),
        ('ctle_step', '(ctle_step (MDL_SUB_MODS CTLE)' + table('ctle_time.csv', 2) + ')', 1000),
        ('dfe_cdr', '(dfe_cdr (MDL_SUB_MODS "CTLE DFE")' + CTLE +
                    ' (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.35) (DFE_PARM_NTAP 3)'
                    ' (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 4)' + CDR + ')', 160),
        ('rx_example', example, 4096),
        ('pth', '(pth (MDL_SUB_MODS PTH) (PTH_COMP_VOLH 0.2) (PTH_COMP_VOLL -0.15) '
                '(PTH_COMP_BAND 0.15))', 1000),
    ]


FOREIGN = '(foreign (MDL_SUB_MODS FFE) (MDL_IDX_FILE foreign.ENS) (MDL_IDX_VALU 0))'


class Linux:
    """The Linux library, loaded into this process."""
    name = 'linux'

    def __init__(self, path):
        self.lib = ctypes.CDLL(os.path.abspath(path))
        D, L, P = ctypes.c_double, ctypes.c_long, ctypes.c_void_p
        self.lib.AMI_Init.argtypes = [P, L, L, D, D, ctypes.c_char_p, P, P, P]
        self.lib.AMI_Init.restype = L
        self.lib.AMI_GetWave.argtypes = [P, L, P, P, P]
        self.lib.AMI_GetWave.restype = L
        self.lib.AMI_Close.argtypes = [P]
        self.lib.AMI_Close.restype = L

    def native_path(self, path):
        return path

    def drive(self, params, block, channel):
        r = Run()
        imp = (ctypes.c_double * channel.taps)(*channel.impulse())
        out, msg, handle = ctypes.c_char_p(), ctypes.c_char_p(), ctypes.c_void_p()
        text = ctypes.create_string_buffer(params.encode())
        r.init = self.lib.AMI_Init(imp, channel.taps, 0, channel.ts, channel.bit, text,
                                   ctypes.byref(out), ctypes.byref(handle), ctypes.byref(msg))
        r.msg = (msg.value or b'').decode('latin-1')
        if r.init == 1:
            wave = channel.wave()
            for start in range(0, len(wave), block):
                n = min(block, len(wave) - start)
                w = (ctypes.c_double * n)(*wave[start:start + n])
                clocks = (ctypes.c_double * (n + 1))(*([-2.0] * (n + 1)))
                r.getwave.append(self.lib.AMI_GetWave(w, n, clocks, ctypes.byref(out), handle))
                wave[start:start + n] = list(w)
                r.add_clocks(list(clocks))
            r.wave = wave
        r.impulse = list(imp)
        if out.value:
            r.params_out = out.value.decode('latin-1')
        if handle.value:
            self.lib.AMI_Close(handle)
        return r


class Win32:
    """The 32-bit Windows DLL in the emulator."""
    name = 'win32'

    def __init__(self, path, objdump=None, entry=4, fpcw=None):
        import pe32
        import winapi
        self.system = winapi.System()
        self.proc = pe32.Process(path, self.system, objdump=objdump)
        self.entry = entry
        if self.proc.attach() != 1:
            raise pe32.EmulationError('DllMain refused to attach')
        self.fpcw = fpcw
        self.init, self.getwave, self.close = (self.proc.exports[n] for n in
                                               ('AMI_Init', 'AMI_GetWave', 'AMI_Close'))
        self.winapi = winapi

    def native_path(self, path):
        return self.winapi.windows_path(path)

    def _doubles(self, values):
        return self.proc.alloc(struct.pack('<%dd' % len(values), *values))

    def _read_doubles(self, addr, n):
        return list(struct.unpack('<%dd' % n, self.proc.read(addr, 8 * n)))

    def _call(self, func, args):
        # A host that keeps the x87 unit in another mode enters every call in it.
        if self.fpcw is not None:
            from unicorn import x86_const as X
            self.proc.uc.reg_write(X.UC_X86_REG_FPCW, self.fpcw)
        return self.proc.call(func, args, self.entry)

    def drive(self, params, block, channel):
        p = self.proc
        r = Run()
        imp = self._doubles(channel.impulse())
        text = p.alloc(params.encode() + b'\0')
        slots = p.alloc(b'\0' * 12)  # params_out, handle, msg
        out, handle, msg = slots, slots + 4, slots + 8
        ts = struct.unpack('<II', struct.pack('<d', channel.ts))
        bit = struct.unpack('<II', struct.pack('<d', channel.bit))
        r.init = self._call(self.init, [imp, channel.taps, 0, ts[0], ts[1], bit[0], bit[1], text,
                                        out, handle, msg])
        m = p.u32(msg)
        r.msg = (p.cstr(m) or b'').decode('latin-1') if m else ''
        h = p.u32(handle)
        if r.init == 1:
            wave = channel.wave()
            for start in range(0, len(wave), block):
                n = min(block, len(wave) - start)
                w = self._doubles(wave[start:start + n])
                clocks = self._doubles([-2.0] * (n + 1))
                r.getwave.append(self._call(self.getwave, [w, n, clocks, out, h]))
                wave[start:start + n] = self._read_doubles(w, n)
                r.add_clocks(self._read_doubles(clocks, n + 1))
                p.free(w)
                p.free(clocks)
            r.wave = wave
        r.impulse = self._read_doubles(imp, channel.taps)
        o = p.u32(out)
        if o:
            r.params_out = p.cstr(o).decode('latin-1')
        if h:
            self._call(self.close, [h])
        for a in (imp, text, slots):
            p.free(a)
        return r


class Run:
    def __init__(self):
        self.init = 0
        self.msg = ''
        self.params_out = ''
        self.impulse, self.wave, self.clocks, self.getwave = [], [], [], []

    def add_clocks(self, clocks):
        used = 0
        while used < len(clocks) and clocks[used] != -1.0:
            used += 1
        self.clocks += clocks[:used]


def number(v):
    return '%.17g' % v


def dump_run(lines, name, r):
    lines.append('S %s init %d' % (name, r.init))
    if r.init != 1:
        lines.append('# %s msg: %s' % (name, r.msg.replace('\n', ' ')))
    for i, rc in enumerate(r.getwave):
        lines.append('S %s getwave %d %d' % (name, i, rc))
    for tag, what, values in (('V', 'impulse', r.impulse), ('V', 'wave', r.wave),
                              ('C', 'clock', r.clocks)):
        lines += ['%s %s.%s %d %s' % (tag, name, what, i, number(v)) for i, v in enumerate(values)]
    lines.append('S %s clocks %d' % (name, len(r.clocks)))


def run(args):
    if args.dll:
        lib = Win32(args.dll, args.objdump, args.entry,
                    int(args.fpcw, 0) if args.fpcw is not None else None)
    else:
        lib = Linux(args.so)
    wanted = set(args.cases.split(',')) if args.cases else None
    skipped = set(args.skip.split(',')) if args.skip else set()
    channels = [c for c in CHANNELS if not args.channels or c.name in args.channels.split(',')]
    top = os.path.abspath(args.top)
    ctle_file = lib.native_path(os.path.join(top, 'tests', 'stages', 'data', 'ctle_td_impulse.csv'))
    def table_path(name):
        return lib.native_path(os.path.join(top, 'tests', 'win', 'data', name))
    with open(os.path.join(top, 'examples', 'rx_ctle_dfe', 'rx.params')) as f:
        example = f.read()
    os.makedirs('rec', exist_ok=True)
    for record in RECORDS:
        if os.path.exists(os.path.join('rec', record)):
            os.remove(os.path.join('rec', record))
    lines, failures = [], []
    runs = [(n, p, b, CHANNELS[0]) for n, p, b in chains(ctle_file)] if CHANNELS[0] in channels else []
    runs += [('%s/%s' % (n, c.name), p, b, c) for c in channels
             for n, p, b in every_channel(table_path, example)]
    for name, params, block, channel in runs:
        if (wanted is not None and name.split('/')[0] not in wanted) or name.split('/')[0] in skipped:
            continue
        start = time.time()
        r = lib.drive(params, block, channel)
        print('%s: %.1f s' % (name, time.time() - start), flush=True)
        if r.init != 1:
            failures.append('%s: AMI_Init returned %d: %s' % (name, r.init, r.msg))
        failures += ['%s: AMI_GetWave returned %d' % (name, rc) for rc in r.getwave if rc != 1]
        dump_run(lines, name, r)
        if name == 'ffe':
            for record in RECORDS:
                path = os.path.join('rec', record)
                if not os.path.exists(path):
                    failures.append('call record %s missing' % record)
                    continue
                with open(path, 'rb') as f:
                    text = f.read().decode('latin-1').split('\n')
                if text and text[-1] == '':
                    text.pop()
                for line in text:
                    line = line[:-1] if line.endswith('\r') else line
                    lines.append('%s %s %s' % ('#R' if line.startswith('#') else 'R', record, line))
    if (wanted is None or 'foreign' in wanted) and 'foreign' not in skipped and CHANNELS[0] in channels:
        # A table encrypted by the other platform's build does not open, and says why.
        r = lib.drive(FOREIGN, 1000, CHANNELS[0])
        says = ('The data is encrypted in the ' in r.msg and '; this build reads only ' in r.msg)
        if r.init != 0 or not says:
            failures.append('the other platform\'s table: %d %s' % (r.init, r.msg))
        lines.append('S foreign init %d says-why %d' % (r.init, 1 if says else 0))
    if args.dll:
        print('aligned-operand checks: %d' % lib.proc.aligned_checked)
    with open(args.dump, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    for f in failures:
        print('FAIL: ' + f)
    print('%d failures' % len(failures))
    return 1 if failures else 0


def load(args):
    import pe32
    import winapi
    system = winapi.System()
    proc = pe32.Process(args.dll, system)
    ok = proc.attach()
    touched = [e for e in system.events if e[0] in ('open', 'read', 'list', 'debug')]
    seen = {}
    for e in system.events:
        seen[e] = seen.get(e, 0) + 1
    for (kind, what), n in seen.items():
        print('%s: %s%s' % (kind, what.rstrip(), ' (%d times)' % n if n > 1 else ''))
    print('DllMain returned %d; %d file or debugger events while loading' % (ok, len(touched)))
    return 0 if ok == 1 and not touched else 1


def misaligned(args):
    import pe32
    import winapi
    from unicorn import x86_const as X
    proc = pe32.Process(args.dll, winapi.System(), objdump=args.objdump, align_checks=1 << 30)
    shift = proc.base - proc.image.preferred_base
    buf = proc.heap.alloc(4096)
    buf = (buf + 15) & ~15
    tried = 0
    # A scaled index first, where there is one, so that the scale is used too.
    sites = sorted(proc.aligned_sites, key=lambda s: not re.search(r',[248]\)$', s[2]))
    for addr, mnemonic, operand in sites:
        m = pe32._MEM.match(operand)
        seg, disp, base, index, scale = m.groups()
        if seg or not base or base == '%esp' or (index and index == base):
            continue
        # A site of each kind: base + displacement, and base + scaled index.
        kind = 'indexed' if index else 'based'
        if tried & (2 if index else 1):
            continue
        d = int(disp, 0) if disp else 0
        k = int(scale) if scale else 1
        for offset, expect in ((0, False), (8, True)):
            # The operand's address: buf + 1024 + offset, from base, scaled index and
            # displacement together.
            regs = {base[1:]: (buf + 1024 + offset - d - (3 * k if index else 0)) & 0xFFFFFFFF}
            if index:
                regs[index[1:]] = 3
            for r, v in regs.items():
                proc.uc.reg_write(pe32._REGS[r], v)
            site = addr + shift
            proc.uc.reg_write(X.UC_X86_REG_ESP, pe32.STACK_TOP - 0x1000)
            stopped = False
            try:
                proc.uc.emu_start(site, 0, count=1)
            except pe32.EmulationError as e:
                stopped = 'not 16-byte aligned' in str(e)
                print('%s %s: %s' % (kind, operand, e))
            if stopped != expect:
                print('FAIL: %s %s at %s on an address %d mod 16: %s' % (
                    mnemonic, operand, proc.where(site), offset, 'stopped' if stopped else 'passed'))
                return 1
        tried |= 2 if index else 1
        if tried == 3:
            break
    if tried != 3:
        print('FAIL: no aligned-operand instruction of each kind found')
        return 1
    print('%d aligned-operand instructions found; the check stops a misaligned one'
          % len(proc.aligned_sites))
    try:
        proc.call(proc.thunk('KERNEL32.dll', 'NoSuchCall'), [1, 2])
        print('FAIL: an import the runner does not provide returned')
        return 1
    except pe32.EmulationError as e:
        if 'KERNEL32.dll!NoSuchCall' not in str(e):
            print('FAIL: the stop does not name the import: %s' % e)
            return 1
        print(e)
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest='cmd', required=True)
    r = sub.add_parser('run')
    g = r.add_mutually_exclusive_group(required=True)
    g.add_argument('--dll')
    g.add_argument('--so')
    r.add_argument('--top', required=True)
    r.add_argument('--dump', required=True)
    r.add_argument('--entry', type=int, default=4)
    r.add_argument('--cases')
    r.add_argument('--channels')
    r.add_argument('--skip')
    r.add_argument('--fpcw')
    r.add_argument('--objdump')
    l = sub.add_parser('load')
    l.add_argument('dll')
    m = sub.add_parser('misaligned')
    m.add_argument('dll')
    m.add_argument('--objdump', required=True)
    args = ap.parse_args()
    import pe32
    try:
        return {'run': run, 'load': load, 'misaligned': misaligned}[args.cmd](args)
    except pe32.EmulationError as e:
        print('FAIL: %s' % e)
        return 1


if __name__ == '__main__':
    sys.exit(main())
