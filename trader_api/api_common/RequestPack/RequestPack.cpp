/*
 * Does the engine's work at run time: measures request texts, writes a body's fields into a
 * caller's buffer, rewrites a written body's late fields, holds back pack lines per thread and
 * looks up wire codes. WriteBody and WriteLateFields both write through WriteField; CheckTexts
 * must run before WriteBody for a Refuse text to be refused rather than cut. A thread-local
 * pointer names the innermost open HoldPackLines, and PackLineHeld both tells WriteField and
 * Encode to skip their line and counts it there.
 */
#include "api_common/RequestPack/RequestPack.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {
namespace REQPACK {

uint64_t SourceBeyondBits() noexcept { return 0; }

namespace {

// The count of the innermost open HoldPackLines of this thread.
thread_local int* t_heldLines = nullptr;

// Characters a text field may take: a Cut field keeps its last byte for the terminator.
std::size_t Room(const Field& f) noexcept { return f.fit == TextFit::Cut ? f.width - 1u : f.width; }

// Characters of the field's part of the text, read no further than one past what the field
// could take (so a text that does not fit shows as longer than the room).
std::size_t TextChars(const Field& f, const TextSource& t) noexcept {
    if (t.data == nullptr) return 0;
    // Example: width 8, Cut, skip 0 gives a room of 7 and a probe of 8, so a ten-character text
    // reads as 8, one over the room, and shows as too long; cap can shorten the probe further.
    const std::size_t probe = static_cast<std::size_t>(f.skip) + Room(f) + 1;
    const std::size_t n = strnlen(t.data, t.cap < probe ? t.cap : probe);
    // A text no longer than skip leaves this field nothing.
    return n > f.skip ? n - f.skip : 0;
}

// Inlined in both of its callers: the body's writer is the hot path of every request.
inline __attribute__((always_inline)) bool WriteField(WireWriter& w, const Field& f,
                                                      const FieldSource& source) noexcept {
    if (!w.seek(f.offset)) return false;
    switch (f.kind) {
        case Kind::Text: {
            const TextSource t = source.TextOf(f.src, f.arg);
            // A missing text is not a failure: the field keeps whatever bytes are already there.
            if (t.data == nullptr) {
                if (t.null_log != nullptr && !PackLineHeld()) spdlog::trace("{}", t.null_log);
                return true;
            }
            std::size_t n = TextChars(f, t);
            // A Refuse text that is too long is cut here too; only CheckTexts refuses it.
            if (n > Room(f)) n = Room(f);
            return w.write_bytes(t.data + f.skip, n);
        }
        case Kind::Bytes: {
            const TextSource t = source.TextOf(f.src, f.arg);
            if (t.data == nullptr) {
                if (t.null_log != nullptr && !PackLineHeld()) spdlog::trace("{}", t.null_log);
                return true;
            }
            return w.write_bytes(t.data, t.cap < f.width ? t.cap : f.width);
        }
        case Kind::Chars: {
            const uint64_t v = source.ValueOf(f.src, f.arg);
            for (uint16_t i = 0; i < f.width; ++i) {
                // Low byte first: a value from CodeOf('A','B') in a two-wide field writes 'A' then
                // 'B'.
                if (!w.write_host(static_cast<uint8_t>(v >> (8 * i)))) return false;
            }
            return true;
        }
        case Kind::Const:
        case Kind::Value: {
            // A value wider than the field keeps only its low bytes.
            const uint64_t v = f.kind == Kind::Const ? static_cast<uint64_t>(f.value) : source.ValueOf(f.src, f.arg);
            switch (f.width) {
                case 1: return w.write_host(static_cast<uint8_t>(v));
                case 2: return w.write_host(static_cast<uint16_t>(v));
                case 4: return w.write_host(static_cast<uint32_t>(v));
                case 8: return w.write_host(v);
                default: return false;
            }
        }
    }
    // Reached only for a kind outside the enumeration.
    return false;
}

}  // namespace

TextCheck CheckTexts(const Body& body, const FieldSource& source) noexcept {
    TextCheck out;
    for (const FieldList& list : body.parts) {
        for (uint16_t i = 0; i < list.count; ++i) {
            const Field& f = list.data[i];
            if (f.kind != Kind::Text) continue;
            const std::size_t n = TextChars(f, source.TextOf(f.src, f.arg));
            if (n > Room(f)) {
                if (f.fit == TextFit::Refuse) {
                    // Only the first too-long Refuse field is kept; later ones still add their
                    // room to chars.
                    if (out.too_long == nullptr) out.too_long = &f;
                }
                out.chars += Room(f);
            } else {
                out.chars += n;
            }
        }
    }
    return out;
}

bool WriteBody(const Body& body, const FieldSource& source, void* buf, std::size_t cap) noexcept {
    if (buf == nullptr || cap < body.length) return false;
    // The writer is bounded to the body's length, so bytes of buf past it stay untouched.
    WireWriter w(buf, body.length);
    bool written = w.fill(0, body.length);
    for (const FieldList& list : body.parts) {
        // WriteField comes before && so every field is still written after one fails; the result
        // is false if any failed.
        for (uint16_t i = 0; i < list.count; ++i) written = WriteField(w, list.data[i], source) && written;
    }
    return written;
}

bool WriteLateFields(const LateFields& late, const FieldSource& source, void* buf, std::size_t cap) noexcept {
    if (buf == nullptr || cap < late.length) return false;
    // No zero fill here: every byte outside the late fields keeps what WriteBody wrote.
    WireWriter w(buf, late.length);
    bool written = true;
    // Fields past kMax were never stored by LateFieldsOf, so a count above it is clamped.
    for (uint8_t i = 0; i < late.count && i < LateFields::kMax; ++i) {
        written = WriteField(w, late.fields[i], source) && written;
    }
    return written;
}

// Open holds form a stack on the thread: each saves the one it hides and the destructor restores
// it, so they must close in reverse order.
HoldPackLines::HoldPackLines() noexcept : m_outer(t_heldLines) { t_heldLines = &m_held; }

HoldPackLines::~HoldPackLines() { t_heldLines = m_outer; }

bool PackLineHeld() noexcept {
    int* held = t_heldLines;
    if (held == nullptr) return false;
    // This count, read through held(), tells the caller that lines were held back.
    ++*held;
    return true;
}

Lookup Find(const CodeTable& table, int32_t value) noexcept {
    // A low-byte table reads 0x141 as 0x41.
    const int32_t v = table.low_byte ? static_cast<int32_t>(static_cast<uint8_t>(value)) : value;
    for (std::size_t i = 0; i < table.count; ++i) {
        if (table.pairs[i].value == v) return Lookup{table.pairs[i].code, true, v};
    }
    return Lookup{table.fallback, false, v};
}

uint16_t Encode(const CodeTable& table, int32_t value, const char* source, int line) noexcept {
    const Lookup found = Find(table, value);
    // The hold is asked only for an unknown value whose table logs, so only lines that would have
    // been written are counted.
    if (!found.known && table.log_unknown && !PackLineHeld()) {
        spdlog::info("[{} {}]Unknown {}:{}", source, line, table.name, found.read);
    }
    return found.code;
}

}  // namespace REQPACK
}  // namespace API
}  // namespace OXA
