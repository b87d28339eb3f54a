"""The Windows calls a 32-bit model DLL makes, answered for the emulated process of pe32.py.

Only what the model library reaches is here; an import that is not is bound to a thunk that
stops the run with its name. Files are the host's: a path "Z:\\dir\\f" (the drive through which
Windows programs see the Unix files under wine) or "/dir/f" names /dir/f, and relative paths are
taken from the working folder. Text-mode files translate line ends as msvcrt does. Every file
opened and every text sent to the debugger is counted in `events`, so that a test can tell what
loading the DLL did.
"""
import math
import os
import struct
import sys
import time

from unicorn import UC_PROT_ALL, UC_PROT_EXEC, UC_PROT_NONE, UC_PROT_READ, UC_PROT_WRITE
from unicorn import x86_const as X

from pe32 import EmulationError, STACK_BOTTOM, STACK_TOP, TEB


class Api:
    def __init__(self, func, nargs, stdcall, returns_double=False, code=None, calls_back=False):
        self.calls_back = calls_back
        self.func = func
        self.nargs = nargs
        self.stdcall = stdcall
        self.returns_double = returns_double
        self.code = code


_table = {}


def _api(dlls, nargs, stdcall, name=None, double=False, code=None, calls_back=False):
    def wrap(func):
        n = name or func.__name__
        for dll in dlls.split():
            _table[(dll, n)] = Api(func, nargs, stdcall, double, code, calls_back)
        return func
    return wrap


def k32(nargs, name=None):
    return _api('KERNEL32.DLL', nargs, True, name)


def adv(nargs, name=None):
    return _api('ADVAPI32.DLL', nargs, True, name)


def crt(nargs, name=None, double=False, calls_back=False):
    return _api('MSVCRT.DLL', nargs, False, name, double, calls_back=calls_back)


# _initterm(begin, end) calls each non-null function pointer between them: it runs as x86 code,
# so that the constructors it calls run in the emulator like any other code.
_INITTERM = bytes([0x56, 0x57, 0x8B, 0x74, 0x24, 0x0C, 0x8B, 0x7C, 0x24, 0x10,  # save, load
                   0x39, 0xFE, 0x73, 0x0D,                  # loop: cmp esi,edi; jae done
                   0x8B, 0x06, 0x85, 0xC0, 0x74, 0x02,      # mov eax,[esi]; test; jz next
                   0xFF, 0xD0,                              # call eax
                   0x83, 0xC6, 0x04, 0xEB, 0xEF,            # next: add esi,4; jmp loop
                   0x5F, 0x5E, 0xC3])                       # done: restore; ret
_table[('MSVCRT.DLL', '_initterm')] = Api(None, 2, False, code=_INITTERM)

ERROR_FILE_NOT_FOUND = 2
ERROR_PATH_NOT_FOUND = 3
ERROR_ALREADY_EXISTS = 183
INVALID_HANDLE = 0xFFFFFFFF
ENOENT, EBADF, EACCES, EEXIST, EINVAL = 2, 9, 13, 17, 22
SIGNED = lambda v: v - (1 << 32) if v & 0x80000000 else v


def host_path(p):
    """The host path of a Windows path, or None for a drive other than Z:."""
    p = p.replace('\\', '/')
    if len(p) >= 2 and p[1] == ':':
        if p[0].upper() != 'Z':
            return None
        p = p[2:] or '/'
    return p


def windows_path(p):
    return 'Z:' + os.path.abspath(p).replace('/', '\\')


class File:
    def __init__(self, f, path, text, append=False):
        self.f = f
        self.path = path
        self.text = text
        self.append = append
        self.pushback = b''
        self.eof = False


class System:
    """The process-wide state the calls keep: files, TLS slots, errors, environment."""

    def __init__(self, cwd=None, stdout=None):
        self.cwd = os.path.abspath(cwd or os.getcwd())
        self.stdout = stdout or sys.stdout.buffer
        self.calls = {}
        self.events = []
        self.files = {}          # fd -> File
        self.streams = {}        # FILE* -> fd
        self.tls = {}
        self.next_tls = 0
        self.last_error = 0
        self.errno_addr = 0
        self.handles = {}        # search and object handles
        self.next_handle = 0x100
        self.env_cache = {}
        self.vprot = {}

    # ---- binding ----
    def lookup(self, dll, name):
        return _table.get((dll.upper(), name))

    def attach(self, proc):
        self.proc = proc
        heap = proc.heap
        self.errno_addr = heap.alloc(4, zero=True)
        # msvcrt's FILE table: stdin, stdout, stderr first, 32 bytes each, _file at 16.
        self.iob = heap.alloc(32 * 20, zero=True)
        for fd in range(3):
            proc.put32(self.iob + 32 * fd + 16, fd)
            self.streams[self.iob + 32 * fd] = fd
            self.files[fd] = File(None, '<std%d>' % fd, False)
        self.mb_cur_max = heap.alloc(4, zero=True)
        proc.put32(self.mb_cur_max, 1)
        # localeconv(): the C locale's, decimal point "." and nothing else.
        dot = proc.alloc(b'.\0')
        empty = proc.alloc(b'\0')
        self.lconv = heap.alloc(64, zero=True)
        proc.put32(self.lconv, dot)
        for off in range(4, 40, 4):
            proc.put32(self.lconv + off, empty)
        proc.uc.mem_write(self.lconv + 40, b'\x7f' * 8)
        self.scratch = heap.alloc(1024, zero=True)

    def data_import(self, proc, dll, name):
        if dll.upper() != 'MSVCRT.DLL':
            return None
        if name == '_iob':
            return self.iob
        if name == '__mb_cur_max':
            return self.mb_cur_max
        return None

    # ---- helpers ----
    def _path(self, raw):
        p = host_path(raw)
        if p is None:
            return None
        return p if os.path.isabs(p) else os.path.join(self.cwd, p)

    def _set_errno(self, e):
        self.proc.put32(self.errno_addr, e)

    def _new_fd(self, fobj):
        fd = 3
        while fd in self.files:
            fd += 1
        self.files[fd] = fobj
        return fd

    def _handle(self, obj):
        h = self.next_handle
        self.next_handle += 4
        self.handles[h] = obj
        return h

    def _open(self, raw, mode, event):
        """A host file for a Windows path and an fopen mode; None with errno set when it fails."""
        path = self._path(raw)
        self.events.append((event, raw))
        if path is None:
            self._set_errno(ENOENT)
            return None
        m = mode.replace('t', '')
        binary = 'b' in m
        m = m.replace('b', '').replace('c', '').replace('n', '')
        py = {'r': 'rb', 'w': 'wb', 'a': 'ab', 'r+': 'r+b', 'w+': 'w+b', 'a+': 'a+b'}.get(m)
        if py is None:
            self._set_errno(EINVAL)
            return None
        try:
            if os.path.isdir(path):
                raise IsADirectoryError(path)
            f = open(path, py)
        except FileNotFoundError:
            self._set_errno(ENOENT)
            return None
        except OSError:
            self._set_errno(EACCES)
            return None
        return File(f, path, not binary, append='a' in m)

    def _put(self, fd, data):
        fobj = self.files.get(fd)
        if fobj is None:
            self._set_errno(EBADF)
            return -1
        count = len(data)  # what the caller handed over, as msvcrt counts it
        if fobj.text:
            data = data.replace(b'\n', b'\r\n')
        if fobj.f is None:
            if fd in (1, 2):
                self.stdout.write(data)
                self.stdout.flush()
            return count
        if fobj.append:
            fobj.f.seek(0, 2)
        fobj.f.write(data)
        return count

    def _get(self, fd, n):
        fobj = self.files.get(fd)
        if fobj is None or fobj.f is None:
            self._set_errno(EBADF)
            return None
        self.events.append(('read', fobj.path))
        data = fobj.pushback + fobj.f.read(max(0, n - len(fobj.pushback)))
        fobj.pushback = b''
        if fobj.text:
            if data.endswith(b'\r'):
                nxt = fobj.f.read(1)
                if nxt == b'\n':
                    data = data[:-1] + b'\n'
                else:
                    fobj.pushback = nxt
            data = data.replace(b'\r\n', b'\n')
            z = data.find(b'\x1a')
            if z >= 0:
                data = data[:z]
        return data

    # ====================================================================================
    # KERNEL32
    # ====================================================================================
    @k32(0)
    def TlsAlloc(self, p):
        i = self.next_tls
        self.next_tls += 1
        self.tls[i] = 0
        return i

    @k32(1)
    def TlsGetValue(self, p, i):
        self.last_error = 0
        return self.tls.get(i, 0)

    @k32(2)
    def TlsSetValue(self, p, i, v):
        if i not in self.tls:
            return 0
        self.tls[i] = v
        return 1

    @k32(1)
    def InitializeCriticalSection(self, p, cs):
        p.uc.mem_write(cs, b'\0' * 24)
        p.put32(cs + 4, 0xFFFFFFFF)

    @k32(1)
    def EnterCriticalSection(self, p, cs):
        return None

    @k32(1)
    def LeaveCriticalSection(self, p, cs):
        return None

    @k32(1)
    def TryEnterCriticalSection(self, p, cs):
        return 1

    @k32(1)
    def DeleteCriticalSection(self, p, cs):
        return None

    @k32(4)
    def CreateEventA(self, p, attr, manual, initial, name):
        return self._handle(['event', bool(manual), bool(initial)])

    @k32(4)
    def CreateSemaphoreA(self, p, attr, initial, maximum, name):
        return self._handle(['semaphore', SIGNED(initial), SIGNED(maximum)])

    @k32(1)
    def SetEvent(self, p, h):
        obj = self.handles.get(h)
        if obj and obj[0] == 'event':
            obj[2] = True
        return 1

    @k32(1)
    def ResetEvent(self, p, h):
        obj = self.handles.get(h)
        if obj and obj[0] == 'event':
            obj[2] = False
        return 1

    @k32(3)
    def ReleaseSemaphore(self, p, h, count, prev):
        obj = self.handles.get(h)
        if not obj or obj[0] != 'semaphore':
            return 0
        if prev:
            p.put32(prev, obj[1])
        obj[1] += count
        return 1

    @k32(2)
    def WaitForSingleObject(self, p, h, ms):
        obj = self.handles.get(h)
        if obj and obj[0] == 'event':
            if obj[2]:
                if not obj[1]:
                    obj[2] = False
                return 0
        elif obj and obj[0] == 'semaphore':
            if obj[1] > 0:
                obj[1] -= 1
                return 0
        elif obj is None and h in (0xFFFFFFFE, 0xFFFFFFFF):
            return 0
        if ms == 0:
            return 0x102  # WAIT_TIMEOUT
        # One thread: nothing else could ever signal it.
        raise EmulationError('WaitForSingleObject(0x%x) would wait forever' % h)

    @k32(1)
    def CloseHandle(self, p, h):
        obj = self.handles.pop(h, None)
        if obj and obj[0] == 'file':
            obj[2].close()
        return 1 if obj is not None or h in (0xFFFFFFFE,) else 0

    @k32(7)
    def DuplicateHandle(self, p, sp, src, tp, dst, access, inherit, options):
        if dst:
            p.put32(dst, self._handle(['thread']) if src == 0xFFFFFFFE else src)
        return 1

    @k32(0)
    def GetCurrentProcess(self, p):
        return 0xFFFFFFFF

    @k32(0)
    def GetCurrentThread(self, p):
        return 0xFFFFFFFE

    @k32(0)
    def GetCurrentProcessId(self, p):
        return 0x1000

    @k32(0)
    def GetCurrentThreadId(self, p):
        return 0x1004

    @k32(1)
    def GetThreadPriority(self, p, h):
        return 0

    @k32(0)
    def GetLastError(self, p):
        return self.last_error

    @k32(1)
    def SetLastError(self, p, e):
        self.last_error = e
        p.put32(TEB + 0x34, e)

    @k32(0)
    def IsDebuggerPresent(self, p):
        return 0

    @k32(1)
    def OutputDebugStringA(self, p, text):
        self.events.append(('debug', (p.cstr(text) or b'').decode('latin-1')))

    @k32(2)
    def AddVectoredExceptionHandler(self, p, first, handler):
        return self._handle(['veh', handler])

    @k32(1)
    def RemoveVectoredExceptionHandler(self, p, h):
        return 1 if self.handles.pop(h, None) else 0

    @k32(1)
    def GetModuleHandleA(self, p, name):
        return self._module(p, p.cstr(name))

    @k32(1)
    def GetModuleHandleW(self, p, name):
        n = p.wstr(name)
        return self._module(p, n.encode('latin-1') if n is not None else None)

    def _module(self, p, name):
        if name is None:
            return 0x00400000  # the host program (pe32.HOST_EXE)
        n = name.decode('latin-1').lower().replace('/', '\\').split('\\')[-1]
        if n.endswith('.dll'):
            n = n[:-4]
        if n == os.path.splitext(os.path.basename(p.path))[0].lower():
            return p.base
        if n in ('kernel32', 'msvcrt', 'advapi32', 'ntdll'):
            return 0x7F000000 + 0x10000 * ('kernel32', 'msvcrt', 'advapi32', 'ntdll').index(n)
        self.last_error = 126  # ERROR_MOD_NOT_FOUND
        return 0

    @k32(1)
    def LoadLibraryA(self, p, name):
        return self._module(p, p.cstr(name))

    @k32(1)
    def LoadLibraryW(self, p, name):
        n = p.wstr(name)
        return self._module(p, n.encode('latin-1') if n is not None else None)

    @k32(1)
    def FreeLibrary(self, p, h):
        return 1

    @k32(2)
    def GetProcAddress(self, p, module, name):
        dlls = {0x7F000000: 'KERNEL32.dll', 0x7F010000: 'msvcrt.dll', 0x7F020000: 'ADVAPI32.dll'}
        if name < 0x10000:
            return 0
        n = p.cstr(name).decode('latin-1')
        if module == p.base:
            return p.exports.get(n, 0)
        dll = dlls.get(module)
        self.events.append(('lookup', n))
        if dll and self.lookup(dll, n):
            return p.thunk(dll, n)
        self.last_error = 127  # ERROR_PROC_NOT_FOUND
        return 0

    @k32(3)
    def GetModuleFileNameA(self, p, module, buf, size):
        path = windows_path(p.path) if module == p.base else 'Z:\\host\\host.exe'
        data = path.encode('latin-1')[:max(0, size - 1)]
        p.uc.mem_write(buf, data + b'\0')
        return len(data)

    @k32(1)
    def Sleep(self, p, ms):
        return None

    @k32(0)
    def GetTickCount64(self, p):
        t = int(time.monotonic() * 1000)
        return (t & 0xFFFFFFFF, t >> 32)

    @k32(1)
    def QueryPerformanceCounter(self, p, out):
        t = time.perf_counter_ns() // 100
        p.uc.mem_write(out, struct.pack('<Q', t))
        return 1

    @k32(1)
    def QueryPerformanceFrequency(self, p, out):
        p.uc.mem_write(out, struct.pack('<Q', 10000000))
        return 1

    @staticmethod
    def _filetime(t):
        return int(t * 10000000) + 116444736000000000

    @k32(1)
    def GetSystemTimeAsFileTime(self, p, out):
        p.uc.mem_write(out, struct.pack('<Q', self._filetime(time.time())))

    @k32(5)
    def GetProcessTimes(self, p, h, created, exited, kernel, user):
        t = os.times()
        p.uc.mem_write(created, struct.pack('<Q', self._filetime(time.time())))
        p.uc.mem_write(exited, struct.pack('<Q', 0))
        p.uc.mem_write(kernel, struct.pack('<Q', int(t.system * 1e7)))
        p.uc.mem_write(user, struct.pack('<Q', int(t.user * 1e7)))
        return 1

    @k32(3)
    def GetProcessAffinityMask(self, p, h, proc_mask, sys_mask):
        p.put32(proc_mask, 1)
        p.put32(sys_mask, 1)
        return 1

    @k32(2)
    def IsDBCSLeadByteEx(self, p, cp, c):
        return 0

    @k32(6)
    def MultiByteToWideChar(self, p, cp, flags, src, n, dst, size):
        n = SIGNED(n)
        data = p.cstr(src) + b'\0' if n < 0 else p.read(src, n)
        wide = data.decode('utf-8' if cp == 65001 else 'latin-1').encode('utf-16-le')
        count = len(wide) // 2
        if size == 0:
            return count
        if count > size:
            self.last_error = 122
            return 0
        p.uc.mem_write(dst, wide)
        return count

    @k32(8)
    def WideCharToMultiByte(self, p, cp, flags, src, n, dst, size, default, used):
        n = SIGNED(n)
        if n < 0:
            text = p.wstr(src) + '\0'
        else:
            text = p.read(src, 2 * n).decode('utf-16-le')
        data = text.encode('utf-8' if cp == 65001 else 'latin-1', 'replace')
        if used:
            p.put32(used, 0)
        if size == 0:
            return len(data)
        if len(data) > size:
            self.last_error = 122
            return 0
        p.uc.mem_write(dst, data)
        return len(data)

    @k32(1)
    def LocalFree(self, p, h):
        if h:
            p.heap.free(h)
        return 0

    @k32(3)
    def VirtualQuery(self, p, addr, info, size):
        for begin, end, perms in p.uc.mem_regions():
            if begin <= addr <= end:
                page = addr & ~0xFFF
                prot = self.vprot.get(page)
                if prot is None:
                    prot = {UC_PROT_READ: 0x02, UC_PROT_READ | UC_PROT_WRITE: 0x04,
                            UC_PROT_READ | UC_PROT_EXEC: 0x20}.get(perms, 0x40)
                p.uc.mem_write(info, struct.pack('<IIIIIII', page, begin, prot, 0x1000,
                                                 0x1000, prot, 0x1000000))
                return 28
        return 0

    @k32(4)
    def VirtualProtect(self, p, addr, size, new, old):
        perms = {0x02: UC_PROT_READ, 0x04: UC_PROT_READ | UC_PROT_WRITE,
                 0x08: UC_PROT_READ | UC_PROT_WRITE, 0x20: UC_PROT_READ | UC_PROT_EXEC,
                 0x40: UC_PROT_ALL, 0x80: UC_PROT_ALL, 0x01: UC_PROT_NONE}.get(new & 0xFF)
        if perms is None:
            return 0
        begin = addr & ~0xFFF
        end = (addr + size + 0xFFF) & ~0xFFF
        if old:
            prev = self.vprot.get(begin)
            if prev is None:
                for b, e, pr in p.uc.mem_regions():
                    if b <= addr <= e:
                        prev = {UC_PROT_READ: 0x02, UC_PROT_READ | UC_PROT_WRITE: 0x04,
                                UC_PROT_READ | UC_PROT_EXEC: 0x20}.get(pr, 0x40)
            p.put32(old, prev or 0x02)
        p.uc.mem_protect(begin, end - begin, perms)
        for page in range(begin, end, 0x1000):
            self.vprot[page] = new & 0xFF
        return 1

    # ---- files ----
    @k32(7)
    def CreateFileA(self, p, name, access, share, sec, disposition, flags, template):
        raw = p.cstr(name).decode('latin-1')
        path = self._path(raw)
        self.events.append(('open', raw))
        if path is None or not os.path.exists(path):
            if disposition in (3, 5) or path is None:  # OPEN_EXISTING, TRUNCATE_EXISTING
                self.last_error = ERROR_FILE_NOT_FOUND
                return INVALID_HANDLE
        if os.path.isdir(path):
            if flags & 0x02000000:  # FILE_FLAG_BACKUP_SEMANTICS: a folder handle
                return self._handle(['folder', path])
            self.last_error = 5
            return INVALID_HANDLE
        mode = {1: 'xb', 2: 'wb', 3: 'rb', 4: 'ab', 5: 'r+b'}.get(disposition, 'rb')
        if disposition == 4 and os.path.exists(path):
            mode = 'r+b'
        if mode == 'rb' and access & 0x40000000:
            mode = 'r+b'
        try:
            f = open(path, mode)
        except FileExistsError:
            self.last_error = 80
            return INVALID_HANDLE
        except OSError:
            self.last_error = 5
            return INVALID_HANDLE
        return self._handle(['file', path, f])

    @k32(3)
    def GetFileAttributesExA(self, p, name, level, out):
        # GetFileExInfoStandard: attributes, three times, size high and low.
        raw = p.cstr(name).decode('latin-1')
        path = self._path(raw)
        self.events.append(('stat', raw))
        try:
            st = os.stat(path)
        except (OSError, TypeError):
            self.last_error = ERROR_FILE_NOT_FOUND
            return 0
        folder = os.path.isdir(path)
        attrs = 0x10 if folder else 0x80 if os.path.isfile(path) else 0x40  # DEVICE otherwise
        size = 0 if folder else st.st_size
        t = struct.pack('<Q', self._filetime(st.st_mtime))
        p.uc.mem_write(out, struct.pack('<I', attrs) + t + t + t +
                       struct.pack('<II', size >> 32, size & 0xFFFFFFFF))
        return 1

    @k32(1)
    def GetFileAttributesA(self, p, name):
        raw = p.cstr(name).decode('latin-1')
        path = self._path(raw)
        self.events.append(('stat', raw))
        if path is None or not os.path.exists(path):
            self.last_error = ERROR_FILE_NOT_FOUND
            return INVALID_HANDLE  # INVALID_FILE_ATTRIBUTES
        return 0x10 if os.path.isdir(path) else 0x80 if os.path.isfile(path) else 0x40

    @k32(2)
    def GetFileInformationByHandle(self, p, h, out):
        obj = self.handles.get(h)
        if not obj or obj[0] not in ('file', 'folder'):
            self.last_error = 6
            return 0
        st = os.stat(obj[1])
        attrs = 0x10 if obj[0] == 'folder' else 0x80
        t = struct.pack('<Q', self._filetime(st.st_mtime))
        size = 0 if attrs == 0x10 else st.st_size
        # attributes, three times, volume, size high and low, links, index high and low
        p.uc.mem_write(out, struct.pack('<I', attrs) + t + t + t +
                       struct.pack('<IIIIII', 0, size >> 32, size & 0xFFFFFFFF, st.st_nlink,
                                   st.st_ino >> 32 & 0xFFFFFFFF, st.st_ino & 0xFFFFFFFF))
        return 1

    @k32(3)
    def MoveFileExA(self, p, src, dst, flags):
        a = self._path(p.cstr(src).decode('latin-1'))
        b = self._path(p.cstr(dst).decode('latin-1'))
        if a is None or b is None or not os.path.lexists(a):
            self.last_error = ERROR_FILE_NOT_FOUND
            return 0
        if os.path.lexists(b) and not flags & 1:  # MOVEFILE_REPLACE_EXISTING
            self.last_error = ERROR_ALREADY_EXISTS
            return 0
        if os.path.isdir(b):
            self.last_error = 5
            return 0
        try:
            os.replace(a, b)
            return 1
        except OSError:
            self.last_error = 5
            return 0

    def _file(self, h):
        obj = self.handles.get(h)
        return obj[2] if obj and obj[0] == 'file' else None

    @k32(1)
    def GetFileType(self, p, h):
        f = self._file(h)
        return 1 if f is not None and os.path.isfile(f.name) else 0  # FILE_TYPE_DISK

    @k32(2)
    def GetFileSizeEx(self, p, h, out):
        f = self._file(h)
        if f is None:
            self.last_error = 6  # ERROR_INVALID_HANDLE
            return 0
        p.uc.mem_write(out, struct.pack('<q', os.fstat(f.fileno()).st_size))
        return 1

    @k32(5)
    def ReadFile(self, p, h, buf, n, got, overlapped):
        f = self._file(h)
        if f is None:
            self.last_error = 6
            return 0
        self.events.append(('read', f.name))
        data = f.read(n)
        if data:
            p.uc.mem_write(buf, data)
        if got:
            p.put32(got, len(data))
        return 1

    @k32(5)
    def SetFilePointerEx(self, p, h, low, high, newpos, method):
        f = self._file(h)
        if f is None:
            self.last_error = 6
            return 0
        pos = f.seek(SIGNED(high) << 32 | low, method)  # FILE_BEGIN, _CURRENT, _END = 0, 1, 2
        if newpos:
            p.uc.mem_write(newpos, struct.pack('<q', pos))
        return 1

    @k32(4)
    def GetFileTime(self, p, h, created, accessed, written):
        obj = self.handles.get(h)
        if not obj or obj[0] not in ('file', 'folder'):
            return 0
        st = os.stat(obj[1])
        for out, t in ((created, st.st_mtime), (accessed, st.st_atime), (written, st.st_mtime)):
            if out:
                p.uc.mem_write(out, struct.pack('<Q', self._filetime(t)))
        return 1

    @k32(2)
    def CompareFileTime(self, p, a, b):
        x = struct.unpack('<Q', p.read(a, 8))[0]
        y = struct.unpack('<Q', p.read(b, 8))[0]
        return (x > y) - (x < y)

    @k32(2)
    def CreateDirectoryA(self, p, name, sec):
        path = self._path(p.cstr(name).decode('latin-1'))
        try:
            os.mkdir(path)
            return 1
        except FileExistsError:
            self.last_error = ERROR_ALREADY_EXISTS
        except (OSError, TypeError):
            self.last_error = ERROR_PATH_NOT_FOUND
        return 0

    @k32(1)
    def RemoveDirectoryA(self, p, name):
        try:
            os.rmdir(self._path(p.cstr(name).decode('latin-1')))
            return 1
        except (OSError, TypeError):
            self.last_error = ERROR_PATH_NOT_FOUND
            return 0

    @k32(1)
    def DeleteFileA(self, p, name):
        try:
            os.remove(self._path(p.cstr(name).decode('latin-1')))
            return 1
        except (OSError, TypeError):
            self.last_error = ERROR_FILE_NOT_FOUND
            return 0

    def _find_data(self, p, out, folder, name):
        path = os.path.join(folder, name)
        st = os.stat(path)
        attrs = 0x10 if os.path.isdir(path) else 0x80
        t = struct.pack('<Q', self._filetime(st.st_mtime))
        size = st.st_size if attrs == 0x80 else 0
        rec = (struct.pack('<I', attrs) + t + t + t + struct.pack('<IIII', size >> 32,
               size & 0xFFFFFFFF, 0, 0) + name.encode('latin-1')[:259].ljust(260, b'\0') +
               b'\0' * 14)
        p.uc.mem_write(out, rec)

    @k32(2)
    def FindFirstFileA(self, p, pattern, out):
        import fnmatch
        raw = p.cstr(pattern).decode('latin-1')
        self.events.append(('list', raw))
        path = self._path(raw)
        if path is None:
            self.last_error = ERROR_PATH_NOT_FOUND
            return INVALID_HANDLE
        folder, mask = os.path.split(path)
        try:
            names = sorted(os.listdir(folder or '.')) if mask != '' else []
        except OSError:
            self.last_error = ERROR_PATH_NOT_FOUND
            return INVALID_HANDLE
        if os.path.isdir(folder or '.'):
            names = ['.', '..'] + names
        hits = [n for n in names if fnmatch.fnmatch(n.lower(), mask.lower().replace('*.*', '*'))]
        if not hits:
            self.last_error = ERROR_FILE_NOT_FOUND
            return INVALID_HANDLE
        self._find_data(p, out, folder, hits[0])
        return self._handle(['find', folder, hits[1:]])

    @k32(2)
    def FindNextFileA(self, p, h, out):
        obj = self.handles.get(h)
        if not obj or obj[0] != 'find' or not obj[2]:
            self.last_error = 18  # ERROR_NO_MORE_FILES
            return 0
        self._find_data(p, out, obj[1], obj[2].pop(0))
        return 1

    @k32(1)
    def FindClose(self, p, h):
        return 1 if self.handles.pop(h, None) else 0

    @k32(4)
    def GetFullPathNameA(self, p, name, size, buf, filepart):
        raw = p.cstr(name).decode('latin-1')
        if len(raw) >= 2 and raw[1] == ':':
            full = raw[0].upper() + ':' + os.path.normpath(raw[2:].replace('\\', '/')).replace('/', '\\')
            if raw[2:3] not in ('\\', '/'):
                full = windows_path(raw[2:])
        elif raw.startswith(('\\', '/')):
            full = 'Z:' + os.path.normpath(raw.replace('\\', '/')).replace('/', '\\')
        else:
            full = windows_path(os.path.join(self.cwd, raw.replace('\\', '/')))
        if raw.endswith(('\\', '/')) and not full.endswith('\\'):
            full += '\\'
        data = full.encode('latin-1')
        if len(data) + 1 > size:
            return len(data) + 1
        p.uc.mem_write(buf, data + b'\0')
        if filepart:
            cut = data.rfind(b'\\') + 1
            p.put32(filepart, buf + cut if cut < len(data) else 0)
        return len(data)

    @k32(2)
    def GetTempPathA(self, p, size, buf):
        tmp = os.environ.get('TMPDIR', '/tmp')
        data = (windows_path(tmp).rstrip('\\') + '\\').encode('latin-1')
        if len(data) + 1 > size:
            return len(data) + 1
        p.uc.mem_write(buf, data + b'\0')
        return len(data)

    @k32(7)
    def FormatMessageA(self, p, flags, source, msgid, lang, buf, size, args):
        text = ('error %d\r\n' % msgid).encode()
        if flags & 0x100:  # FORMAT_MESSAGE_ALLOCATE_BUFFER
            p.put32(buf, p.alloc(text + b'\0'))
        else:
            if len(text) + 1 > size:
                return 0
            p.uc.mem_write(buf, text + b'\0')
        return len(text)

    @k32(4)
    def RaiseException(self, p, code, flags, nargs, args):
        raise EmulationError('RaiseException(0x%x)' % code)

    # ====================================================================================
    # ADVAPI32: the random numbers Crypto++ draws (a salt when it encrypts)
    # ====================================================================================
    @adv(5)
    def CryptAcquireContextA(self, p, out, container, provider, ptype, flags):
        p.put32(out, self._handle(['crypt']))
        return 1

    @adv(4)
    def ConvertStringSecurityDescriptorToSecurityDescriptorA(self, p, text, revision, out, size):
        # Files here have no owner but the user: the descriptor is an opaque block, released
        # with LocalFree.
        self.events.append(('security', p.cstr(text).decode('latin-1')))
        block = p.heap.alloc(20, zero=True)
        p.put32(out, block)
        if size:
            p.put32(size, 20)
        return 1

    @adv(3)
    def CryptGenRandom(self, p, h, n, buf):
        p.uc.mem_write(buf, os.urandom(n))
        return 1

    @adv(2)
    def CryptReleaseContext(self, p, h, flags):
        self.handles.pop(h, None)
        return 1

    # ====================================================================================
    # msvcrt
    # ====================================================================================
    @crt(1)
    def malloc(self, p, n):
        return p.heap.alloc(n)

    @crt(2)
    def calloc(self, p, n, size):
        return p.heap.alloc(n * size, zero=True)

    @crt(2)
    def realloc(self, p, addr, n):
        return p.heap.realloc(addr, n)

    @crt(1)
    def free(self, p, addr):
        p.heap.free(addr)

    @crt(2)
    def _aligned_malloc(self, p, n, align):
        if align & (align - 1):
            self._set_errno(EINVAL)
            return 0
        align = max(align, 4)
        raw = p.heap.alloc(n + align + 4)
        if not raw:
            return 0
        addr = (raw + 4 + align - 1) & ~(align - 1)
        p.put32(addr - 4, raw)
        return addr

    @crt(1)
    def _aligned_free(self, p, addr):
        if addr:
            p.heap.free(p.u32(addr - 4))

    @crt(3)
    def memcpy(self, p, dst, src, n):
        if n:
            p.uc.mem_write(dst, p.read(src, n))
        return dst

    @crt(3)
    def memmove(self, p, dst, src, n):
        if n:
            p.uc.mem_write(dst, p.read(src, n))
        return dst

    @crt(3)
    def memset(self, p, dst, c, n):
        if n:
            p.uc.mem_write(dst, bytes([c & 0xFF]) * n)
        return dst

    @crt(3)
    def memcmp(self, p, a, b, n):
        x, y = p.read(a, n), p.read(b, n)
        return (x > y) - (x < y)

    @crt(3)
    def memchr(self, p, s, c, n):
        i = p.read(s, n).find(bytes([c & 0xFF]))
        return s + i if i >= 0 else 0

    @crt(1)
    def strlen(self, p, s):
        return len(p.cstr(s))

    @crt(1)
    def wcslen(self, p, s):
        return len(p.wstr(s))

    @crt(2)
    def strcmp(self, p, a, b):
        x, y = p.cstr(a), p.cstr(b)
        return (x > y) - (x < y)

    @crt(3)
    def strncmp(self, p, a, b, n):
        x, y = p.cstr(a)[:n], p.cstr(b)[:n]
        return (x > y) - (x < y)

    @crt(2)
    def strcoll(self, p, a, b):
        return self.strcmp(p, a, b)

    @crt(3)
    def strxfrm(self, p, dst, src, n):
        s = p.cstr(src)
        if len(s) < n:
            p.uc.mem_write(dst, s + b'\0')
        return len(s)

    @crt(2)
    def strchr(self, p, s, c):
        data = p.cstr(s) + b'\0'
        i = data.find(bytes([c & 0xFF]))
        return s + i if i >= 0 else 0

    @crt(1)
    def _strdup(self, p, s):
        return p.alloc(p.cstr(s) + b'\0')

    @crt(1)
    def atoi(self, p, s):
        text = p.cstr(s).lstrip(b' \t\n\r\f\v')
        i = 0
        if text[:1] in (b'+', b'-'):
            i = 1
        while i < len(text) and text[i:i + 1].isdigit():
            i += 1
        try:
            return int(text[:i]) & 0xFFFFFFFF
        except ValueError:
            return 0

    @crt(1)
    def isspace(self, p, c):
        return 1 if c in (9, 10, 11, 12, 13, 32) else 0

    @crt(1)
    def isalpha(self, p, c):
        return 1 if 65 <= c <= 90 or 97 <= c <= 122 else 0

    @crt(1)
    def tolower(self, p, c):
        return c + 32 if 65 <= c <= 90 else c

    @crt(1)
    def toupper(self, p, c):
        return c - 32 if 97 <= c <= 122 else c

    @crt(1)
    def towlower(self, p, c):
        return ord(chr(c).lower()[0]) if c < 0x110000 else c

    @crt(1)
    def towupper(self, p, c):
        return ord(chr(c).upper()[0]) if c < 0x110000 else c

    @crt(0)
    def _errno(self, p):
        return self.errno_addr

    @crt(1)
    def getenv(self, p, name):
        n = p.cstr(name).decode('latin-1')
        v = os.environ.get(n)
        if v is None:
            return 0
        if (n, v) not in self.env_cache:
            self.env_cache[(n, v)] = p.alloc(v.encode('latin-1') + b'\0')
        return self.env_cache[(n, v)]

    @crt(2)
    def setlocale(self, p, category, locale):
        if locale:
            name = p.cstr(locale)
            if name not in (b'', b'C'):
                return 0
        if not hasattr(self, 'c_locale'):
            self.c_locale = p.alloc(b'C\0')
        return self.c_locale

    @crt(0)
    def localeconv(self, p):
        return self.lconv

    @crt(1)
    def _lock(self, p, n):
        return None

    @crt(1)
    def _unlock(self, p, n):
        return None

    @crt(1)
    def __setusermatherr(self, p, f):
        return None

    @crt(2)
    def signal(self, p, sig, handler):
        return 0

    @crt(1)
    def _amsg_exit(self, p, code):
        raise EmulationError('_amsg_exit(%d): the runtime gave up' % code)

    @crt(0)
    def abort(self, p):
        raise EmulationError('abort() called')

    @crt(1)
    def exit(self, p, code):
        raise EmulationError('exit(%d) called' % SIGNED(code))

    @crt(1)
    def time(self, p, out):
        t = int(time.time())
        if out:
            p.put32(out, t)
        return t

    @crt(0)
    def clock(self, p):
        return int(time.process_time() * 1000)

    def _tm(self, t):
        return struct.pack('<9i', t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon - 1,
                           t.tm_year - 1900, (t.tm_wday + 1) % 7, t.tm_yday - 1, t.tm_isdst)

    @crt(1)
    def localtime(self, p, tp):
        t = SIGNED(p.u32(tp))
        if not hasattr(self, 'tm'):
            self.tm = p.heap.alloc(36, zero=True)
        p.uc.mem_write(self.tm, self._tm(time.localtime(t)))
        return self.tm

    @crt(1)
    def mktime(self, p, tm):
        f = struct.unpack('<9i', p.read(tm, 36))
        t = time.mktime((f[5] + 1900, f[4] + 1, f[3], f[2], f[1], f[0], 0, 0, f[8]))
        p.uc.mem_write(tm, self._tm(time.localtime(t)))
        return int(t)

    @crt(4)
    def strftime(self, p, buf, size, fmt, tm):
        f = struct.unpack('<9i', p.read(tm, 36))
        t = (f[5] + 1900, f[4] + 1, f[3], f[2], f[1], f[0], (f[6] - 1) % 7, f[7] + 1, f[8])
        text = time.strftime(p.cstr(fmt).decode('latin-1'), t).encode('latin-1')
        if len(text) + 1 > size:
            return 0
        p.uc.mem_write(buf, text + b'\0')
        return len(text)

    @crt(4, double=True)
    def _hypot(self, p, *a):
        return math.hypot(p.arg_double(a, 0), p.arg_double(a, 2))

    # Math functions of msvcrt itself (mingw's own sin, exp, pow... are in the DLL): the host's
    # results; msvcrt.dll's may differ in the last place.
    @crt(2, double=True)
    def atan(self, p, *a):
        return math.atan(p.arg_double(a, 0))

    @crt(2, double=True)
    def tan(self, p, *a):
        return math.tan(p.arg_double(a, 0))

    @crt(2, double=True)
    def sinh(self, p, *a):
        return math.sinh(p.arg_double(a, 0))

    @crt(2, double=True)
    def cosh(self, p, *a):
        return math.cosh(p.arg_double(a, 0))

    @crt(2, double=True)
    def log10(self, p, *a):
        x = p.arg_double(a, 0)
        if x > 0:
            return math.log10(x)
        return -math.inf if x == 0 else math.nan

    # ---- streams and descriptors ----
    def _stream(self, fp):
        fd = self.streams.get(fp)
        if fd is None:
            raise EmulationError('FILE* 0x%x is not an open stream' % fp)
        return fd

    def _new_stream(self, p, fd):
        fp = p.heap.alloc(32, zero=True)
        p.put32(fp + 16, fd)
        self.streams[fp] = fd
        return fp

    @crt(2)
    def fopen(self, p, name, mode):
        fobj = self._open(p.cstr(name).decode('latin-1'), p.cstr(mode).decode('latin-1'), 'open')
        if fobj is None:
            return 0
        return self._new_stream(p, self._new_fd(fobj))

    @crt(2)
    def _wfopen(self, p, name, mode):
        fobj = self._open(p.wstr(name), p.wstr(mode), 'open')
        if fobj is None:
            return 0
        return self._new_stream(p, self._new_fd(fobj))

    @crt(2)
    def _fdopen(self, p, fd, mode):
        if fd not in self.files:
            self._set_errno(EBADF)
            return 0
        return self._new_stream(p, fd)

    @crt(1)
    def fclose(self, p, fp):
        fd = self.streams.pop(fp, None)
        if fd is None:
            return 0xFFFFFFFF
        if fd > 2 and fd not in self.streams.values():
            fobj = self.files.pop(fd)
            fobj.f.close()
        p.heap.free(fp)
        return 0

    @crt(1)
    def _close(self, p, fd):
        fobj = self.files.pop(fd, None)
        if fobj is None:
            self._set_errno(EBADF)
            return 0xFFFFFFFF
        if fobj.f:
            fobj.f.close()
        return 0

    @crt(4)
    def _sopen(self, p, name, oflag, shflag, pmode):
        raw = p.cstr(name).decode('latin-1')
        path = self._path(raw)
        self.events.append(('open', raw))
        if path is None:
            self._set_errno(ENOENT)
            return 0xFFFFFFFF
        access = oflag & 3  # _O_RDONLY, _O_WRONLY, _O_RDWR
        flags = {0: os.O_RDONLY, 1: os.O_WRONLY, 2: os.O_RDWR}.get(access, os.O_RDONLY)
        for win, unix in ((0x100, os.O_CREAT), (0x200, os.O_TRUNC), (0x400, os.O_EXCL)):
            if oflag & win:
                flags |= unix
        try:
            if os.path.isdir(path):
                raise IsADirectoryError(path)
            fd = os.open(path, flags, 0o666)
        except FileExistsError:
            self._set_errno(EEXIST)
            return 0xFFFFFFFF
        except FileNotFoundError:
            self._set_errno(ENOENT)
            return 0xFFFFFFFF
        except OSError:
            self._set_errno(EACCES)
            return 0xFFFFFFFF
        f = os.fdopen(fd, {0: 'rb', 1: 'wb', 2: 'r+b'}.get(access, 'rb'), buffering=0)
        text = not oflag & 0x8000  # _O_BINARY; msvcrt's default mode is text
        return self._new_fd(File(f, path, text, append=bool(oflag & 0x8)))

    @crt(1)
    def _get_osfhandle(self, p, fd):
        fobj = self.files.get(fd)
        if fobj is None or fobj.f is None:
            self._set_errno(EBADF)
            return INVALID_HANDLE
        return self._handle(['file', fobj.path, fobj.f])

    @crt(2)
    def _chsize(self, p, fd, size):
        fobj = self.files.get(fd)
        if fobj is None or fobj.f is None:
            self._set_errno(EBADF)
            return 0xFFFFFFFF
        fobj.f.truncate(size)
        return 0

    @crt(1)
    def _unlink(self, p, name):
        return self.remove(p, name)

    @crt(1)
    def strerror(self, p, code):
        texts = getattr(self, 'error_texts', None)
        if texts is None:
            texts = self.error_texts = {}
        if code not in texts:
            texts[code] = p.alloc(os.strerror(code).encode('latin-1') + b'\0')
        return texts[code]

    @crt(1)
    def _fileno(self, p, fp):
        return self._stream(fp)

    @crt(1)
    def fflush(self, p, fp):
        if fp:
            fobj = self.files.get(self._stream(fp))
            if fobj and fobj.f:
                fobj.f.flush()
        return 0

    @crt(4)
    def setvbuf(self, p, fp, buf, mode, size):
        return 0

    @crt(3)
    def _write(self, p, fd, buf, n):
        return self._put(fd, p.read(buf, n))

    @crt(3)
    def _read(self, p, fd, buf, n):
        data = self._get(fd, n)
        if data is None:
            return 0xFFFFFFFF
        p.uc.mem_write(buf, data)
        return len(data)

    @crt(4)
    def _lseeki64(self, p, fd, lo, hi, whence):
        fobj = self.files.get(fd)
        if fobj is None or fobj.f is None:
            self._set_errno(EBADF)
            return (0xFFFFFFFF, 0xFFFFFFFF)
        off = SIGNED(hi) * (1 << 32) + lo
        fobj.pushback = b''
        pos = fobj.f.seek(off, whence)
        return (pos & 0xFFFFFFFF, pos >> 32)

    @crt(2)
    def _fstat64(self, p, fd, out):
        fobj = self.files.get(fd)
        if fobj is None:
            self._set_errno(EBADF)
            return 0xFFFFFFFF
        if fobj.f is None:
            mode, size, t = 0x2000, 0, 0
        else:
            st = os.fstat(fobj.f.fileno())
            mode, size, t = 0x8000 | 0o666, st.st_size, int(st.st_mtime)
        # struct _stat64: dev, ino, mode, nlink, uid, gid, rdev, size, atime, mtime, ctime
        rec = struct.pack('<IHHhhhxxIxxxxqqqq', 0, 0, mode, 1, 0, 0, 0, size, t, t, t)
        p.uc.mem_write(out, rec.ljust(56, b'\0'))
        return 0

    @crt(1)
    def _filelengthi64(self, p, fd):
        fobj = self.files.get(fd)
        if fobj is None or fobj.f is None:
            self._set_errno(EBADF)
            return (0xFFFFFFFF, 0xFFFFFFFF)
        size = os.fstat(fobj.f.fileno()).st_size
        return (size & 0xFFFFFFFF, size >> 32)

    @crt(4)
    def fwrite(self, p, buf, size, n, fp):
        total = size * n
        if total:
            if self._put(self._stream(fp), p.read(buf, total)) < 0:
                return 0
        return n

    @crt(4)
    def fread(self, p, buf, size, n, fp):
        if size * n == 0:
            return 0
        data = self._get(self._stream(fp), size * n)
        if data is None:
            return 0
        p.uc.mem_write(buf, data)
        return len(data) // size

    @crt(2)
    def fputs(self, p, s, fp):
        self._put(self._stream(fp), p.cstr(s))
        return 0

    @crt(2)
    def fputc(self, p, c, fp):
        self._put(self._stream(fp), bytes([c & 0xFF]))
        return c & 0xFF

    @crt(2, name='putc')
    def _putc(self, p, c, fp):
        return self.fputc(p, c, fp)

    @crt(1)
    def getc(self, p, fp):
        data = self._get(self._stream(fp), 1)
        return data[0] if data else 0xFFFFFFFF

    @crt(2)
    def ungetc(self, p, c, fp):
        if SIGNED(c) < 0:
            return 0xFFFFFFFF
        fobj = self.files[self._stream(fp)]
        fobj.pushback = bytes([c & 0xFF]) + fobj.pushback
        return c & 0xFF

    @crt(2)
    def fgetpos(self, p, fp, pos):
        fobj = self.files[self._stream(fp)]
        at = fobj.f.tell() - len(fobj.pushback) if fobj.f else 0
        p.uc.mem_write(pos, struct.pack('<q', at))
        return 0

    @crt(2)
    def fsetpos(self, p, fp, pos):
        fobj = self.files[self._stream(fp)]
        fobj.pushback = b''
        if fobj.f:
            fobj.f.seek(struct.unpack('<q', p.read(pos, 8))[0])
        return 0

    @crt(1)
    def remove(self, p, name):
        try:
            os.remove(self._path(p.cstr(name).decode('latin-1')))
            return 0
        except (OSError, TypeError):
            self._set_errno(ENOENT)
            return 0xFFFFFFFF

    @crt(2)
    def rename(self, p, a, b):
        try:
            os.rename(self._path(p.cstr(a).decode('latin-1')), self._path(p.cstr(b).decode('latin-1')))
            return 0
        except (OSError, TypeError):
            self._set_errno(ENOENT)
            return 0xFFFFFFFF

    @crt(1)
    def _mkdir(self, p, name):
        try:
            os.mkdir(self._path(p.cstr(name).decode('latin-1')))
            return 0
        except FileExistsError:
            self._set_errno(EEXIST)
        except (OSError, TypeError):
            self._set_errno(ENOENT)
        return 0xFFFFFFFF

    # ---- setjmp/longjmp (msvcrt's jump buffer: ebp, ebx, edi, esi, esp, eip first) ----
    @crt(2)
    def _setjmp3(self, p, buf, count):
        uc = p.uc
        esp = uc.reg_read(X.UC_X86_REG_ESP)
        p.uc.mem_write(buf, struct.pack('<6I', uc.reg_read(X.UC_X86_REG_EBP),
                                        uc.reg_read(X.UC_X86_REG_EBX),
                                        uc.reg_read(X.UC_X86_REG_EDI),
                                        uc.reg_read(X.UC_X86_REG_ESI), esp + 4, p.u32(esp)))
        return 0

    @crt(2)
    def longjmp(self, p, buf, value):
        uc = p.uc
        ebp, ebx, edi, esi, esp, eip = struct.unpack('<6I', p.read(buf, 24))
        uc.reg_write(X.UC_X86_REG_EBP, ebp)
        uc.reg_write(X.UC_X86_REG_EBX, ebx)
        uc.reg_write(X.UC_X86_REG_EDI, edi)
        uc.reg_write(X.UC_X86_REG_ESI, esi)
        # The thunk's own return then lands where _setjmp3 returned, with its stack.
        p.put32(esp - 4, eip)
        uc.reg_write(X.UC_X86_REG_ESP, esp - 4)
        return value or 1

    # ---- qsort: a merge sort whose comparisons are calls into the image ----
    @crt(4, calls_back=True)
    def qsort(self, p, base, n, width, compare):
        items = [p.read(base + i * width, width) for i in range(n)]
        order = list(range(n))
        # The comparator is handed the elements where they lie: nothing moves until the end.
        def sort(idx):
            if len(idx) < 2:
                return idx
            mid = len(idx) // 2
            left = yield from sort(idx[:mid])
            right = yield from sort(idx[mid:])
            out = []
            while left and right:
                r = yield compare, [base + left[0] * width, base + right[0] * width]
                out.append(right.pop(0) if SIGNED(r) > 0 else left.pop(0))
            return out + left + right
        order = yield from sort(order)
        if n:
            p.uc.mem_write(base, b''.join(items[i] for i in order))
        return 0

    @crt(1)
    def _mktemp(self, p, template):
        text = p.cstr(template)
        if not text.endswith(b'XXXXXX'):
            self._set_errno(EINVAL)
            return 0
        # As msvcrt: a letter, then the process id in five digits.
        for letter in b'abcdefghijklmnopqrstuvwxyz':
            name = text[:-6] + bytes([letter]) + b'%05d' % (os.getpid() % 100000)
            path = self._path(name.decode('latin-1'))
            if path and not os.path.exists(path):
                p.uc.mem_write(template, name)
                return template
        self._set_errno(EEXIST)
        return 0
