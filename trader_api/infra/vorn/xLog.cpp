/*
 * Buffers log lines in a ring of fixed-size slots and writes them from one writer thread into
 * files named by prefix, date and index, opening a new file when the day changes or the size limit
 * is reached. Print and PrintRaw reserve a slot under a spin flag, store the format pointer with
 * up to kXLogMaxArgs tagged 64-bit values (or raw bytes), and publish it. WriterLoop takes slots
 * in ring order, formats each with xLogFormatPieces or the raw formatter, prefixes the local time
 * and writes it under m_fileMutex. Log writes synchronously on the caller's thread and flushes at
 * once. Init must run before Print has any effect, and Stop joins the writer.
 */
#include "infra/vorn/xLog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "infra/utility/FailureReport.h"

namespace OXA {
namespace VORN {

namespace {

// A file the logger cannot open or write (a full disk): standard error hears of it the way it
// hears of the API logger's failures, the first at once and then once a minute at most.
void ReportFailure(const char* what, const char* where, int err) {
    // Initialised once on first call; the object is never deleted, so a failure reported while the
    // process exits still finds it.
    static API::FailureReport* const report = new API::FailureReport("xLog Fail: ", "");  // lives for the process
    // The message reads what, then the path in brackets, then the errno text, or "failed" when err
    // is 0.
    report->Failed(std::string(what) + " [" + where + "] " +
                   (err != 0 ? std::generic_category().message(err) : std::string("failed")));
}

// ---- piecewise formatting -------------------------------------------------------------

struct ConvDesc {
    // ParseSpec stores at most 7 flag characters here.
    char flags[8];
    int flag_count = 0;
    int width = -1;      // -1 none
    int precision = -1;  // -1 none
    // Every modifier other than h and hh collapses to 'l'; FormatConversion only uses it to narrow
    // the value.
    char length = 0;     // 'H' hh, 'h', 'l' (l, ll, j, q, L, z, t), 0 none
    char conv = 0;
};

// Parses the conversion that starts after a '%' at p; returns the first character after it,
// or null when it is not a conversion (the caller prints it literally).
const char* ParseSpec(const char* p, const char* end, ConvDesc& s) {
    // The *p test is needed because strchr also matches the terminator of its set, so a NUL would
    // otherwise count as a flag.
    while (p < end && std::strchr("-+ #0", *p) && *p) {
        if (s.flag_count < 7) s.flags[s.flag_count++] = *p;
        ++p;
    }
    // Each piece carries exactly one value, so a '*' is consumed without taking a width from it.
    if (p < end && *p == '*') {
        ++p;  // there is no separate width argument: the width is dropped
    } else {
        int w = 0;
        bool any = false;
        while (p < end && *p >= '0' && *p <= '9') {
            // Accumulation stops once w reaches 10000, so a long digit run cannot overflow int:
            // "%123456d" gives 12345 and is then clamped to a width of 4096.
            if (w < 10000) w = w * 10 + (*p - '0');
            any = true;
            ++p;
        }
        if (any) s.width = w > 4096 ? 4096 : w;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p < end && *p == '*') {
            ++p;
        } else {
            int v = 0;
            while (p < end && *p >= '0' && *p <= '9') {
                if (v < 10000) v = v * 10 + (*p - '0');
                ++p;
            }
            // A bare '.' leaves v at 0, so "%.f" gets precision 0, as printf reads it.
            s.precision = v > 4096 ? 4096 : v;
        }
    }
    while (p < end && std::strchr("hlLqjzt", *p) && *p) {
        // One 'h' gives 'h', a second gives 'H' (hh); an 'h' after an 'l'-class modifier keeps
        // 'l', and any of l, L, q, j, z, t sets 'l'.
        if (*p == 'h') s.length = (s.length == 'h') ? 'H' : (s.length == 0 ? 'h' : s.length);
        else s.length = 'l';
        ++p;
    }
    // An unknown letter such as in "%k" returns null, and the caller copies the text literally.
    if (p >= end || !*p || !std::strchr("diouxXeEfFgGaAcspn", *p)) return nullptr;
    s.conv = *p++;
    return p;
}

// Builds "%<flags><width>.<precision><mod><conv>" for snprintf.
void BuildSpec(char* out, const ConvDesc& s, const char* mod, char conv) {
    // Output stays under 22 characters: '%', up to 7 flags, 4 width digits, '.' and 4 precision
    // digits, a 2-character modifier, the conversion and NUL, well inside the 48-byte caller
    // buffer.
    std::size_t n = 0;
    out[n++] = '%';
    for (int i = 0; i < s.flag_count; ++i) out[n++] = s.flags[i];
    if (s.width >= 0) n += static_cast<std::size_t>(std::snprintf(out + n, 8, "%d", s.width));
    if (s.precision >= 0) n += static_cast<std::size_t>(std::snprintf(out + n, 9, ".%d", s.precision));
    while (*mod) out[n++] = *mod++;
    out[n++] = conv;
    out[n] = 0;
}

// Appends into a caller buffer of cap bytes, truncating silently; m_len never exceeds cap - 1 and
// the text is always NUL-terminated.
class Sink {
public:
    Sink(char* out, std::size_t cap) : m_out(out), m_cap(cap) {
        // With cap 0 nothing is ever written, not even a terminator.
        if (m_cap) m_out[0] = 0;
    }
    void put(const char* s, std::size_t n) {
        if (!m_cap) return;
        // Cannot underflow, since m_len stays at most cap - 1.
        const std::size_t room = m_cap - 1 - m_len;
        if (n > room) n = room;
        std::memcpy(m_out + m_len, s, n);
        m_len += n;
        m_out[m_len] = 0;
    }
    template <typename T>
    void printf(const char* piece_fmt, T v) {
        // Needs room for at least one character plus the NUL, otherwise the piece is skipped.
        if (!m_cap || m_len + 1 >= m_cap) return;
        const int r = std::snprintf(m_out + m_len, m_cap - m_len, piece_fmt, v);
        // snprintf returns the length it wanted; the stored length is clamped to what fit. With
        // cap 10, len 6 and r 8, len becomes 9 and three characters were kept.
        if (r > 0) m_len += static_cast<std::size_t>(r) < m_cap - m_len ? static_cast<std::size_t>(r) : m_cap - 1 - m_len;
        m_out[m_len] = 0;
    }
    std::size_t length() const { return m_len; }

private:
    char* m_out;
    std::size_t m_cap;
    std::size_t m_len = 0;
};

// Doubles travel as their bit pattern; integers are converted; a string's pointer reads as 0.0.
double AsDouble(char kind, uint64_t v) {
    if (kind == XLOG_KIND_DOUBLE) {
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    if (kind == XLOG_KIND_INT) return static_cast<double>(static_cast<int64_t>(v));
    return 0.0;
}

// Integer conversions of a double: NaN (the only value unequal to itself) gives 0, and values past
// about ±9.2e18 are clamped, since casting an out-of-range double to an integer is undefined.
long long AsSigned(char kind, uint64_t v) {
    if (kind == XLOG_KIND_DOUBLE) {
        const double d = AsDouble(kind, v);
        if (!(d == d)) return 0;
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<long long>(d);
    }
    return static_cast<long long>(static_cast<int64_t>(v));
}

void FormatConversion(Sink& sink, const ConvDesc& s, char kind, uint64_t v) {
    char piece_fmt[48];
    switch (s.conv) {
        case 'd':
        case 'i': {
            long long x = AsSigned(kind, v);
            // The value is narrowed to the type the modifier names and always printed with "ll",
            // so "%hhd" of 300 prints 44 and "%d" of a double 3.7 prints 3.
            if (s.length == 0) x = static_cast<int>(x);
            else if (s.length == 'h') x = static_cast<short>(x);
            else if (s.length == 'H') x = static_cast<signed char>(x);
            BuildSpec(piece_fmt, s, "ll", s.conv);
            sink.printf(piece_fmt, x);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            // Negative values wrap: -1 prints ffffffff under "%x" and ffffffffffffffff under
            // "%lx".
            unsigned long long x = static_cast<unsigned long long>(AsSigned(kind, v));
            if (s.length == 0) x = static_cast<unsigned>(x);
            else if (s.length == 'h') x = static_cast<unsigned short>(x);
            else if (s.length == 'H') x = static_cast<unsigned char>(x);
            BuildSpec(piece_fmt, s, "ll", s.conv);
            sink.printf(piece_fmt, x);
            break;
        }
        case 'c': {
            BuildSpec(piece_fmt, s, "", 'c');
            // Only the low byte of the value is printed.
            sink.printf(piece_fmt, static_cast<int>(static_cast<unsigned char>(AsSigned(kind, v))));
            break;
        }
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
            BuildSpec(piece_fmt, s, "", s.conv);
            sink.printf(piece_fmt, AsDouble(kind, v));
            break;
        }
        case 's': {
            char number[40];
            const char* text;
            // A string kind prints its text, a null pointer as "(null)"; numbers are first
            // rendered as text, so "%s" with a number never reads its value as an address.
            if (kind == XLOG_KIND_STRING) {
                text = reinterpret_cast<const char*>(static_cast<uintptr_t>(v));
                if (!text) text = "(null)";
            } else if (kind == XLOG_KIND_DOUBLE) {
                std::snprintf(number, sizeof number, "%g", AsDouble(kind, v));
                text = number;
            } else {
                std::snprintf(number, sizeof number, "%lld", AsSigned(kind, v));
                text = number;
            }
            BuildSpec(piece_fmt, s, "", 's');
            sink.printf(piece_fmt, text);
            break;
        }
        case 'p': {
            BuildSpec(piece_fmt, s, "", 'p');
            // A double is printed as a null pointer rather than its bits.
            sink.printf(piece_fmt, reinterpret_cast<void*>(static_cast<uintptr_t>(kind == XLOG_KIND_DOUBLE ? 0 : v)));
            break;
        }
        default:  // 'n' writes through its argument: never executed
            break;
    }
}

// Prints one piece: literal text with "%%" as one percent sign, at most one conversion.
void FormatPiece(Sink& sink, const char* p, const char* end, bool has_arg, char kind, uint64_t v) {
    // Only the first conversion of a piece consumes the value; any later '%' copies the rest of
    // the piece literally.
    bool converted = false;
    while (p < end) {
        const char* pct = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
        if (!pct) {
            sink.put(p, static_cast<std::size_t>(end - p));
            return;
        }
        sink.put(p, static_cast<std::size_t>(pct - p));
        // "%%" prints one percent sign and consumes no value.
        if (pct + 1 < end && pct[1] == '%') {
            sink.put("%", 1);
            p = pct + 2;
            continue;
        }
        ConvDesc s;
        const char* after = converted ? nullptr : ParseSpec(pct + 1, end, s);
        // An unparsable conversion copies everything from the '%' to the end of the piece
        // unchanged.
        if (!after || !has_arg) {
            sink.put(pct, static_cast<std::size_t>((after ? after : end) - pct));
            p = after ? after : end;
            continue;
        }
        FormatConversion(sink, s, kind, v);
        converted = true;
        p = after;
    }
}

// End of the piece that starts at p: before the first '%' after an open conversion.
const char* PieceEnd(const char* p) {
    // The piece runs until the second conversion: for "a=%d b=%s" the pieces are "a=%d b=" and
    // "%s"; a "%%" right after the opening '%' resets it, so "100%% %d x %d" splits after "x ".
    const char* open = nullptr;
    for (; *p; ++p) {
        if (*p != '%') continue;
        if (!open) {
            open = p;
        } else if (p == open + 1) {
            open = nullptr;
        } else {
            break;
        }
    }
    return p;
}

// An empty run is not digits.
bool IsDigits(const char* p, std::size_t n) {
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

void LocalTime(time_t t, struct tm& out) {
    // On failure the tm is zeroed, so the date is one no file of a real day carries.
    if (!localtime_r(&t, &out)) std::memset(&out, 0, sizeof out);
}

// The local date as one integer yyyymmdd, used in file names and to detect a day change.
int DateOf(const struct tm& t) { return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday; }

}  // namespace

// types and values must hold argc entries. With no arguments the format is copied verbatim, so
// "%%" stays doubled.
std::size_t xLogFormatPieces(char* out, std::size_t cap, const char* format, const char* types,
                             const uint64_t* values, int argc) {
    Sink sink(out, cap);
    if (!format) return 0;
    if (argc <= 0) {
        sink.put(format, std::strlen(format));
        return sink.length();
    }
    const char* p = format;
    // One piece per argument; with fewer arguments than conversions the format after the last
    // argument's piece is not printed.
    for (int k = 0; k < argc && *p; ++k) {
        const char* end = PieceEnd(p);
        FormatPiece(sink, p, end, true, types[k], values[k]);
        p = end;
    }
    return sink.length();
}

// ---- slots --------------------------------------------------------------------------------

// Slot layout: a head, then the string area up to the end of the slot, whose last two bytes
// are a blank and a terminator. A raw record keeps its value and length in the head and its
// bytes from offset 16.
struct alignas(8) xLog::Slot {
    // Characters rather than booleans; Init sets every slot to empty after zeroing the ring.
    std::atomic<uint8_t> state;    // '1' empty, '0' published
    std::atomic<uint8_t> writing;  // '1' reserved by a producer
    uint8_t argc;
    // Selects the union member and how the writer formats the slot.
    uint8_t kind;  // 0 format with arguments, 1 raw record
    union {
        char types[kXLogMaxArgs];
        struct {
            int32_t value;
            uint32_t length;
        } raw;
    } u;
    uint32_t unused;
    // Only the pointer is kept, so a format must stay valid until the writer has formatted the
    // slot, as a literal does.
    const char* format;
    // Doubles as their bits, strings as pointers, either to the caller's text or to a copy in the
    // slot's string area.
    uint64_t values[kXLogMaxArgs];
};

// Init asserts that format sits at this offset; raw bytes overwrite format and values and may run
// into the string area.
static constexpr std::size_t kRawOffset = 16;     // raw bytes replace the format and the values
static constexpr std::size_t kStringOffset = 88;  // the string area runs from here to the slot's end

xLog::xLog() = default;

// The writer is joined before the ring is freed; slots were built with placement new, so each is
// destroyed explicitly before the aligned delete.
xLog::~xLog() {
    Stop();
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    CloseLocked();
    if (m_ring) {
        for (std::size_t i = 0; i < m_slotCount; ++i) SlotAt(i)->~Slot();
        ::operator delete(m_ring, std::align_val_t(64));
    }
}

// Takes effect when the next file is opened; a name that does not fit with its terminator is
// rejected.
bool xLog::SetFolder(const char* folder) {
    if (!folder) return false;
    const std::size_t n = std::strlen(folder);
    if (n >= sizeof m_folder) return false;
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    std::memcpy(m_folder, folder, n + 1);
    return true;
}

// Ignored once the ring exists; rounds up to a multiple of 512 with 512 as the minimum: 600
// becomes 1024 and 100 becomes 512.
void xLog::SetSlotSize(int bytes) {
    if (m_ring) return;
    std::size_t n = bytes < 512 ? 512 : static_cast<std::size_t>(bytes);
    n = (n + 511) / 512 * 512;
    m_slotSize = n;
}

void xLog::SetSlotCount(int count) {
    if (m_ring || count <= 0) return;
    m_slotCount = static_cast<std::size_t>(count);
}

// Slots are contiguous blocks of m_slotSize bytes.
xLog::Slot* xLog::SlotAt(std::size_t index) const {
    return reinterpret_cast<Slot*>(m_ring + index * m_slotSize);
}

int xLog::Today() const {
    struct tm t;
    LocalTime(Now(), t);
    return DateOf(t);
}

bool xLog::Init() {
    static_assert(sizeof(Slot) <= kStringOffset && offsetof(Slot, format) == kRawOffset, "slot layout");
    // Old files are removed before the first file is opened.
    RemoveOldFiles(Today());
    {
        std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
        if (!m_file && !OpenLocked(nullptr)) return false;
    }
    // In synchronous mode no ring or writer is built; only Log writes, and Print returns at once
    // because m_ready stays false.
    if (m_sync) {
        Log(m_level.load(), 0, "Log Ver: %s", kVersion);
        return true;
    }
    if (m_ready.load()) return true;
    Log(m_level.load(), 0, "xLog Ver: %s CacheSize=%d QueueSize=%d", kVersion, static_cast<int>(m_slotSize),
        static_cast<int>(m_slotCount));
    // Started again after a stop, the logger keeps its ring and cursors: a producer that was
    // still filling a slot when it stopped never writes freed memory, and what it published
    // is written by the new writer.
    if (!m_ring) {
        const std::size_t total = m_slotSize * m_slotCount;
        // 64-byte aligned without throwing; a failure is reported through Log, which needs only
        // the file.
        m_ring = static_cast<uint8_t*>(::operator new(total, std::align_val_t(64), std::nothrow));
        if (!m_ring) {
            Log(m_level.load(), 0, "xLog Fail: Malloc Cache %lld (K) Fail. ", static_cast<long long>(total / 1024));
            return false;
        }
        std::memset(m_ring, 0, total);
        for (std::size_t i = 0; i < m_slotCount; ++i) {
            Slot* s = new (m_ring + i * m_slotSize) Slot();
            s->state.store('1', std::memory_order_relaxed);
            s->writing.store('0', std::memory_order_relaxed);
            char* strings = reinterpret_cast<char*>(s) + kStringOffset;
            const std::size_t area = m_slotSize - kStringOffset;
            // The blank and terminator at the end of every string area serve as the text of a
            // string that found no room.
            strings[area - 2] = ' ';
            strings[area - 1] = 0;
        }
        // Cursors are reset only with a new ring, so a restart continues where the old writer
        // stopped.
        m_writeIndex = 0;
        m_readIndex = 0;
    }
    // Cleared before the thread starts, otherwise a writer after an earlier Stop would return at
    // once.
    m_stop.store(false);
    m_writer = std::thread([this] { WriterLoop(); });
    // Set last with release, so a producer that sees it ready also sees the ring and the running
    // writer.
    m_ready.store(true, std::memory_order_release);
    return true;
}

void xLog::Stop() {
    // Producers stop reserving first; the writer then writes every slot published in ring order
    // before it returns.
    m_ready.store(false, std::memory_order_release);
    m_stop.store(true, std::memory_order_release);
    m_writerEvent.Set();
    if (m_writer.joinable()) m_writer.join();
}

// Only the slot at m_writeIndex is tried, never one further on, so records keep the order the
// writer reads them in. Mode 0 tries twice, mode 1 retries for up to 50 microseconds, any other
// mode waits for the writer to free space until Stop.
xLog::Slot* xLog::Reserve() {
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0;; ++attempt) {
        if (!m_spin.test_and_set(std::memory_order_acquire)) {
            Slot* s = SlotAt(m_writeIndex);
            // Free means empty and not reserved; a published slot the writer has not written yet
            // is not free.
            if (s->state.load(std::memory_order_acquire) == '1' && s->writing.load(std::memory_order_relaxed) == '0') {
                // Marked under the spin flag, so no other producer can take the same slot once the
                // index has advanced.
                s->writing.store('1', std::memory_order_relaxed);
                m_writeIndex = (m_writeIndex + 1) % m_slotCount;
                m_spin.clear(std::memory_order_release);
                return s;
            }
            m_spin.clear(std::memory_order_release);
        }
        if (m_mode == 0) {
            if (attempt >= 1) return nullptr;
        } else if (m_mode == 1) {
            if (std::chrono::steady_clock::now() - start > std::chrono::microseconds(50)) return nullptr;
        } else {
            if (m_stop.load(std::memory_order_acquire)) return nullptr;
            m_spaceEvent.TimedWait(1);
        }
    }
}

// Arguments come as an int tag followed by its value, ending at XLOG_END, an unknown tag or
// kXLogMaxArgs entries. Filtering by level and readiness happens before any argument is read.
void xLog::Print(int level, const char* format, ...) {
    if (level > m_level.load(std::memory_order_relaxed) || !m_ready.load(std::memory_order_acquire) || !format) return;
    Arg args[kXLogMaxArgs];
    int argc = 0;
    va_list ap;
    va_start(ap, format);
    while (argc < kXLogMaxArgs) {
        const int tag = va_arg(ap, int);
        if (tag == XLOG_INT64) {
            // The value after XLOG_INT64 is read as long long, so the caller must pass a 64-bit
            // integer.
            args[argc++] = Arg{XLOG_KIND_INT, static_cast<uint64_t>(va_arg(ap, long long)), false};
        } else if (tag == XLOG_DOUBLE) {
            const double d = va_arg(ap, double);
            Arg a{XLOG_KIND_DOUBLE, 0, false};
            std::memcpy(&a.value, &d, sizeof d);
            args[argc++] = a;
        } else if (tag == XLOG_STRING || tag == XLOG_STRING_REF) {
            const char* s = va_arg(ap, const char*);
            // XLOG_STRING text is copied into the slot; XLOG_STRING_REF stores only the pointer,
            // which must then stay valid until the line is written.
            args[argc++] = Arg{XLOG_KIND_STRING, reinterpret_cast<uintptr_t>(s), tag == XLOG_STRING};
        } else {
            break;  // XLOG_END, or an unknown tag
        }
    }
    va_end(ap);
    Enqueue(level, format, args, argc);
}

// Strings are packed back to back in the string area, each NUL-terminated and cut to fit. With
// 512-byte slots the area is 424 bytes, 422 usable: a 500-character string keeps 421 characters,
// and the next string finds left 0 and prints as the blank.
void xLog::Enqueue(int, const char* format, const Arg* args, int argc) {
    if (!format || !m_ready.load(std::memory_order_acquire)) return;
    Slot* s = Reserve();
    if (!s) return;
    s->format = format;
    s->kind = 0;
    char* strings = reinterpret_cast<char*>(s) + kStringOffset;
    const std::size_t area = m_slotSize - kStringOffset;  // the last two bytes stay " \0"
    std::size_t used = 0;
    if (argc > kXLogMaxArgs) argc = kXLogMaxArgs;
    for (int i = 0; i < argc; ++i) {
        s->u.types[i] = args[i].kind;
        s->values[i] = args[i].value;
        if (args[i].kind != XLOG_KIND_STRING || !args[i].copy) continue;
        const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(args[i].value));
        if (!text) text = "";
        const std::size_t left = area - 2 - used;
        if (left < 2) {
            s->values[i] = reinterpret_cast<uintptr_t>(strings + area - 2);  // the slot's blank
            continue;
        }
        // At most left - 1 characters, so the terminator also fits.
        std::size_t n = strnlen(text, left - 1);
        std::memcpy(strings + used, text, n);
        strings[used + n] = 0;
        s->values[i] = reinterpret_cast<uintptr_t>(strings + used);
        used += n + 1;
    }
    // Set just before publishing, so the writer never sees a count wider than the stored values.
    s->argc = static_cast<uint8_t>(argc);
    Publish(s);
}

void xLog::Publish(Slot* s) {
    // published before the writing mark is cleared: a slot that reads empty and not being
    // written is free, and a producer that wrapped round the ring must not take this one
    // in the moment between the two
    s->state.store('0', std::memory_order_release);
    s->writing.store('0', std::memory_order_release);
    // Wakes the writer, which otherwise rechecks after its timed wait.
    m_writerEvent.Set();
}

void xLog::PrintRaw(int value, const void* data, int length) {
    // Raw records are dropped unless a formatter is installed.
    if (!m_rawFormatter.load(std::memory_order_acquire) || !m_ready.load(std::memory_order_acquire)) return;
    // length at most m_slotSize - 32, so 16 + length leaves the area's last 16 bytes, among them
    // the blank and terminator, untouched: 480 bytes with 512-byte slots.
    if (length < 0 || static_cast<std::size_t>(length) >= m_slotSize - 31 || (length && !data)) return;
    Slot* s = Reserve();
    if (!s) return;
    s->kind = 1;
    s->argc = 0;
    s->u.raw.value = value;
    s->u.raw.length = static_cast<uint32_t>(length);
    // The bytes are copied, so the caller may reuse its buffer on return.
    if (length) std::memcpy(reinterpret_cast<char*>(s) + kRawOffset, data, static_cast<std::size_t>(length));
    Publish(s);
}

// Writes "[year/month/day hh:mm:ss] " with month and day unpadded; returns the stored length,
// clamped to cap - 1 when cut and 0 on an error.
std::size_t xLog::LinePrefix(char* out, std::size_t cap, time_t now, int* date) const {
    struct tm t;
    LocalTime(now, t);
    if (date) *date = DateOf(t);
    const int n = std::snprintf(out, cap, "[%d/%d/%d %02d:%02d:%02d] ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                t.tm_hour, t.tm_min, t.tm_sec);
    return n < 0 ? 0 : (static_cast<std::size_t>(n) < cap ? static_cast<std::size_t>(n) : cap - 1);
}

void xLog::WriterLoop() {
    char line[4096];
    time_t cached_second = -1;
    char prefix[64];
    std::size_t prefix_len = 0;
    int date = 0;
    for (;;) {
        Slot* s = SlotAt(m_readIndex);
        // While the next slot is not published, pending output is flushed, so lines reach the file
        // when the queue runs dry rather than after each line.
        while (s->state.load(std::memory_order_acquire) != '0') {
            {
                std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
                if (m_unflushed && m_file) {
                    if (std::fflush(m_file) != 0) ReportFailure("Write", m_path, errno);
                    m_unflushed = false;
                }
            }
            if (m_stop.load(std::memory_order_acquire)) {
                // what was published before the stop is seen now: write it before leaving
                if (s->state.load(std::memory_order_acquire) == '0') break;
                return;
            }
            m_writerEvent.TimedWait(1);
        }
        // Only this thread moves m_readIndex.
        m_readIndex = (m_readIndex + 1) % m_slotCount;

        const time_t now = Now();
        // The prefix is rebuilt once per second, not per line.
        if (now != cached_second) {
            prefix_len = LinePrefix(prefix, sizeof prefix, now, &date);
            cached_second = now;
        }
        std::memcpy(line, prefix, prefix_len);
        std::size_t n = prefix_len;
        const std::size_t body_cap = kXLogLineMax + 1 - n;  // the line is cut at 4,094 bytes
        if (s->kind == 1) {
            RawFormatter f = m_rawFormatter.load(std::memory_order_acquire);
            if (f) {
                const int r = f(line + n, static_cast<int>(body_cap), s->u.raw.value,
                                reinterpret_cast<char*>(s) + kRawOffset, static_cast<int>(s->u.raw.length));
                // The formatter's result is clamped like Sink's; with no formatter the line
                // carries only the prefix.
                if (r > 0) n += static_cast<std::size_t>(r) < body_cap ? static_cast<std::size_t>(r) : body_cap - 1;
            }
        } else {
            n += xLogFormatPieces(line + n, body_cap, s->format, s->u.types, s->values, s->argc);
        }
        line[n++] = '\n';
        line[n] = 0;

        {
            std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
            // A new day or a full file closes the current file; the open below then starts the
            // next index.
            if (m_file && (m_fileDate != date || m_fileBytes >= m_maxFileBytes.load(std::memory_order_relaxed))) {
                if (std::fflush(m_file) != 0) ReportFailure("Write", m_path, errno);
                CloseLocked();
            }
            // Without a file the line is dropped and the slot still freed.
            if (!m_file && !OpenLocked(nullptr)) ReportFailure("Open", m_folder[0] ? m_folder : ".", errno);
            if (m_file) WriteLine(line, n, 0);
        }
        s->state.store('1', std::memory_order_release);
        // Wakes a producer waiting in Reserve.
        m_spaceEvent.Set();
    }
}

// Under m_fileMutex with a file open.
void xLog::WriteLine(const char* line, std::size_t length, int echo) {
    if (std::fwrite(line, 1, length, m_file) != length) ReportFailure("Write", m_path, errno);
    // Bytes are counted even on a short write, so rotation still proceeds.
    m_fileBytes += static_cast<int64_t>(length);
    m_unflushed = true;
    if (echo || m_echo.load(std::memory_order_relaxed)) std::fwrite(line, 1, length, stdout);
}

// Runs on the caller's thread and needs no ring, so it works before Init and in synchronous mode.
void xLog::Log(int level, int echo, const char* format, ...) {
    if (level > m_level.load(std::memory_order_relaxed) || !format) return;
    char line[4096];
    int date = 0;
    std::size_t n = LinePrefix(line, sizeof line, Now(), &date);
    va_list ap;
    va_start(ap, format);
    const int r = std::vsnprintf(line + n, kXLogLineMax + 1 - n, format, ap);
    va_end(ap);
    // When cut, n becomes kXLogLineMax, leaving room for the newline and the NUL.
    if (r > 0) n += static_cast<std::size_t>(r) < kXLogLineMax + 1 - n ? static_cast<std::size_t>(r) : kXLogLineMax - n;
    line[n++] = '\n';
    line[n] = 0;
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    // No explicit flush here: fclose in CloseLocked flushes.
    if (m_file && (m_fileDate != date || m_fileBytes >= m_maxFileBytes.load(std::memory_order_relaxed))) CloseLocked();
    if (!m_file && !OpenLocked(nullptr)) {
        ReportFailure("Open", m_folder[0] ? m_folder : ".", errno);
        return;
    }
    WriteLine(line, n, echo);
    if (std::fflush(m_file) != 0) ReportFailure("Write", m_path, errno);
    m_unflushed = false;
}

// Fails while a file is open; a name becomes the prefix of this and every later file.
bool xLog::Open(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    if (m_file) return false;
    return OpenLocked(name);
}

bool xLog::OpenLocked(const char* name) {
    if (name) {
        if (std::strlen(name) >= sizeof m_prefix) return false;
        std::strcpy(m_prefix, name);
    }
    const int date = Today();
    m_fileBytes = 0;
    char pattern[128];
    // Files of one prefix and day share "<prefix><yyyymmdd>_", followed by an index and ".log".
    const int plen = std::snprintf(pattern, sizeof pattern, "%s%d_", m_prefix, date);
    if (plen < 0 || static_cast<std::size_t>(plen) >= sizeof pattern) return false;

    const char* folder = m_folder[0] ? m_folder : ".";
    int index = 0;
    struct stat st;
    if (::stat(folder, &st) != 0) {
        // A folder that does not exist is created; one created concurrently (EEXIST) is accepted.
        if (::mkdir(folder, 0777) != 0 && errno != EEXIST) return false;
    } else {
        DIR* dir = ::opendir(folder);
        if (!dir) return false;
        while (struct dirent* e = ::readdir(dir)) {
            // Finds the highest all-digit index between the last '_' and the last '.' among
            // regular files of the pattern.
            if (std::strncmp(e->d_name, pattern, static_cast<std::size_t>(plen)) != 0) continue;
            char full[4096 + 256];
            const int fl = std::snprintf(full, sizeof full, "%s/%s", folder, e->d_name);
            if (fl < 0 || static_cast<std::size_t>(fl) >= sizeof full) continue;
            struct stat fs;
            if (::lstat(full, &fs) != 0 || !S_ISREG(fs.st_mode)) continue;
            const char* us = std::strrchr(e->d_name, '_');
            const char* dot = std::strrchr(e->d_name, '.');
            if (!us || !dot || dot <= us + 1 || !IsDigits(us + 1, static_cast<std::size_t>(dot - us - 1))) continue;
            const long v = std::strtol(us + 1, nullptr, 10);
            if (v > index && v < 1000000) index = static_cast<int>(v);
        }
        ::closedir(dir);
    }
    // Starts at the highest index found and takes the first free one: with indexes 3 and 7
    // present, index 7 exists, so index 8 is opened.
    for (;; ++index) {
        const int n = std::snprintf(m_path, sizeof m_path, "%s%c%s%d.log", folder, '/', pattern, index);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof m_path) {
            m_path[0] = 0;
            return false;
        }
        if (::access(m_path, F_OK) != 0) break;
        if (index >= 1000000) return false;
    }
    m_fileIndex = index + 1;
    // "a+" appends to a file created meanwhile; "w+" is the fallback.
    FILE* f = std::fopen(m_path, "a+");
    if (!f) f = std::fopen(m_path, "w+");
    if (!f) {
        m_path[0] = 0;
        return false;
    }
    m_file = f;
    m_fileDate = date;
    m_unflushed = false;
    return true;
}

void xLog::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    CloseLocked();
}

void xLog::CloseLocked() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    // The path is cleared with the file, so CurrentPath returns empty once closed.
    m_path[0] = 0;
    m_unflushed = false;
}

// True when the open file would take a line of that date without rotating.
bool xLog::ServesDate(int date) const {
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    return m_file && m_fileDate == date && m_fileBytes < m_maxFileBytes;
}

std::string xLog::CurrentPath() const {
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    return m_file ? std::string(m_path) : std::string();
}

int xLog::RemoveOldFiles(int today) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = today / 10000 - 1900;
    t.tm_mon = today / 100 % 100 - 1;
    // mktime normalises a day of month at or below zero into the previous month, giving today
    // minus m_keepDays.
    t.tm_mday = today % 100 - m_keepDays;
    t.tm_hour = 12;  // noon: a daylight-saving change cannot move the day
    t.tm_isdst = -1;
    if (std::mktime(&t) == static_cast<time_t>(-1)) return 0;
    const int limit = DateOf(t);

    char folder[4096];
    {
        std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
        // Copied under the lock so the scan runs without holding it.
        std::snprintf(folder, sizeof folder, "%s", m_folder[0] ? m_folder : ".");
    }
    DIR* dir = ::opendir(folder);
    if (!dir) return 0;
    int removed = 0;
    while (struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        const std::size_t len = std::strlen(name);
        // <8 digits>_<digits>.log
        if (len < 14 || !IsDigits(name, 8) || name[8] != '_' || std::strcmp(name + len - 4, ".log") != 0 ||
            !IsDigits(name + 9, len - 13))
            continue;
        // A file whose date is at or before the limit is removed: with m_keepDays 7, one from
        // seven days ago goes, one from six days ago stays. Only names of exactly date, '_',
        // digits, ".log" match, so files with a non-digit prefix are never removed.
        if (std::atoi(std::string(name, 8).c_str()) > limit) continue;
        char full[4096 + 256];
        const int n = std::snprintf(full, sizeof full, "%s/%s", folder, name);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof full) continue;
        struct stat st;
        // Only regular files; lstat keeps a symbolic link from being followed.
        if (::lstat(full, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(full) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

xLog& VornLog() {
    // Built on the first call; later calls return the same object.
    static xLog* log = new xLog();  // lives for the process: bus threads may log until exit
    return *log;
}

}  // namespace VORN
}  // namespace OXA
