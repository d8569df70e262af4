/*
 * Implements the JSON helpers over rapidjson. Member readers go through FindMember and
 * WithMemberOf, which test a member's exact type before reading it, so no rapidjson assertion can
 * fire from them. Writers pick a WriteValue overload by container type, feed a compact or pretty
 * writer, and copy its buffer into a std::string. Parses run iteratively and have their result
 * remapped to the codes the recursive parser would give. On failure the text goes into a
 * thread-local slot, and only the slot's address is handed back.
 */
#include "api_common/code_common/JsonHelper.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "api_common/code_common/xTools.h"

namespace OXA {
namespace API {

// rapidjson's assertions end here; because std::logic_error derives from std::exception, an
// assertion raised inside a parse is caught by ParseOrFail and becomes error text.
void JsonAssertionFailed(const char* condition) {
    throw std::logic_error(std::string("rapidjson assertion failed: ") + condition);
}

namespace {

// Caps how many input bytes an error text quotes.
constexpr std::size_t kErrorSnippetBytes = 16;
// Every parse in this file, in-situ included, adds its other flags to this one.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// A null name or a non-object gives null here, so rapidjson's own FindMember, which asserts on a
// non-object, is only called on objects.
const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* name) {
    if (name == nullptr || !object.IsObject()) return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Hands the member to store when it holds a T exactly (rapidjson's Is<T>: IsInt for int,
// IsString for const char*, and so on); false, with nothing stored, when it does not.
template <typename T, typename Store>
bool WithMemberOf(const rapidjson::Value& object, const char* name, Store store) {
    const rapidjson::Value* member = FindMember(object, name);
    if (member == nullptr || !member->Is<T>()) return false;
    store(*member);
    return true;
}

template <typename T>
bool GetMemberAs(const rapidjson::Value& object, const char* name, T* out) {
    // Get<T> runs only after Is<T> passed: asked as int, 3000000000 fails IsInt and *out is left
    // as it was.
    return WithMemberOf<T>(object, name, [out](const rapidjson::Value& member) { *out = member.Get<T>(); });
}

template <typename T>
T GetValueOrZero(const rapidjson::Value& object, const char* name) {
    // Value-initialised, so a missing member reads as 0, or as a null pointer for const char*.
    T value{};
    GetMemberAs(object, name, &value);
    return value;
}

// ---- writers -------------------------------------------------------------------------------

template <class Writer>
void WriteStrings(Writer& writer, const std::vector<std::string>& values) {
    writer.StartArray();
    // String without a length measures with strlen, so a std::string element is cut at its first
    // NUL byte.
    for (const auto& value : values) writer.String(value.c_str());
    writer.EndArray();
}

template <class Writer>
void WriteStringMap(Writer& writer, const std::unordered_map<std::string, std::string>& values) {
    writer.StartObject();
    for (const auto& entry : values) {
        writer.Key(entry.first.data(), static_cast<rapidjson::SizeType>(entry.first.size()));
        writer.String(entry.second.data(), static_cast<rapidjson::SizeType>(entry.second.size()));
    }
    writer.EndObject();
}

template <class Writer>
void WriteNumberedKey(Writer& writer, const char* format, unsigned long long key) {
    // "%llu" of the largest unsigned long long is 20 digits, so 32 bytes always hold it and n is
    // the full key length.
    char name[32];
    const int n = std::snprintf(name, sizeof name, format, key);
    writer.Key(name, static_cast<rapidjson::SizeType>(n));
}

template <class Writer>
void WriteUintMap(Writer& writer, const std::unordered_map<unsigned, std::string>& values) {
    writer.StartObject();
    for (const auto& entry : values) {
        WriteNumberedKey(writer, "%llu", entry.first);
        writer.String(entry.second.data(), static_cast<rapidjson::SizeType>(entry.second.size()));
    }
    writer.EndObject();
}

template <class Writer>
void WriteValue(Writer& writer, const std::vector<std::string>& values) {
    WriteStrings(writer, values);
}
template <class Writer>
void WriteValue(Writer& writer, const std::unordered_map<std::string, std::string>& values) {
    WriteStringMap(writer, values);
}
template <class Writer>
void WriteValue(Writer& writer, const std::unordered_map<unsigned, std::string>& values) {
    WriteUintMap(writer, values);
}
template <class Writer>
void WriteValue(Writer& writer, const std::vector<std::unordered_map<std::string, std::string>>& values) {
    writer.StartArray();
    for (const auto& map : values) WriteStringMap(writer, map);
    writer.EndArray();
}
template <class Writer>
void WriteValue(Writer& writer, const std::vector<std::unordered_map<unsigned, std::string>>& values) {
    // Written as an object keyed by index, not as an array: two maps give {"0":{...},"1":{...}}.
    writer.StartObject();
    for (std::size_t i = 0; i < values.size(); ++i) {
        WriteNumberedKey(writer, "%llu", i);
        WriteUintMap(writer, values[i]);
    }
    writer.EndObject();
}
template <class Writer>
void WriteValue(Writer& writer, const std::vector<std::vector<std::string>>& values) {
    writer.StartObject();
    for (std::size_t i = 0; i < values.size(); ++i) {
        WriteNumberedKey(writer, "%llu", i);
        WriteStrings(writer, values[i]);
    }
    writer.EndObject();
}

template <class Writer, class Value>
std::string WriteToString(const Value& values) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    WriteValue(writer, values);
    // The copy takes GetSize bytes instead of stopping at a NUL, so NULs written from map values
    // survive.
    return std::string(buffer.GetString(), buffer.GetSize());
}

// ---- parsing -------------------------------------------------------------------------------

std::string& ParseJsonErrorText() {
    // Each operation has its own slot, so a map failure does not overwrite text that a ParseJson
    // caller may still be holding.
    thread_local std::string text;
    return text;
}
std::string& MapErrorText() {
    thread_local std::string text;
    return text;
}
std::string& InsituErrorText() {
    thread_local std::string text;
    return text;
}

// "Parse Error [reason] Offset[n][bytes]" with at most 16 bytes from the offset, none past len.
std::string ParseErrorText(rapidjson::ParseErrorCode code, std::size_t offset, const char* text, std::size_t len) {
    // The offset is clamped to len so len - from cannot wrap: offset 20 with len 10 quotes
    // nothing, while offset 3 with len 100 quotes bytes 3 to 18.
    const std::size_t from = std::min(offset, len);
    std::string snippet;
    if (text != nullptr) snippet.assign(text + from, std::min(kErrorSnippetBytes, len - from));
    return xTools::thFormat("Parse Error [%s] Offset[%zu][%s]", rapidjson::GetParseError_En(code), offset,
                            snippet.c_str());
}

void Fail(std::string& slot, const std::string** err, std::string text) {
    // With no err the slot is not written, so an earlier pointer into it stays valid.
    if (err == nullptr) return;
    slot = std::move(text);
    *err = &slot;
}

// The iterative parser reports "document empty" where the recursive one reports "invalid value"
// for a document that starts with a byte no value starts with; it agrees on everything else.
rapidjson::ParseResult AsRecursiveParserReports(const rapidjson::Document& doc, const char* text, std::size_t len) {
    rapidjson::ParseResult result(doc.GetParseError(), doc.GetErrorOffset());
    // Example: "x" with len 1 is reported as document empty at 0; byte 0 is 'x', not NUL, so it
    // becomes invalid value at 0. An empty text keeps document empty.
    if (result.Code() == rapidjson::kParseErrorDocumentEmpty && result.Offset() < len && text[result.Offset()] != '\0')
        result.Set(rapidjson::kParseErrorValueInvalid, result.Offset());
    return result;
}

// Runs parse, which returns the parser's result over the len bytes at text; a failure, or an
// exception the parser raised, becomes the operation's error text in slot.
template <typename Parse>
bool ParseOrFail(std::string& slot, const std::string** err, const char* text, std::size_t len, Parse parse) {
    // Any exception is turned into text, bad_alloc and JsonAssertionFailed included, and every
    // path except success returns false.
    try {
        const rapidjson::ParseResult result = parse();
        if (!result.IsError()) return true;
        // The message is formatted only when a caller will read it.
        if (err != nullptr) Fail(slot, err, ParseErrorText(result.Code(), result.Offset(), text, len));
    } catch (const std::exception& e) {
        Fail(slot, err, e.what());
    } catch (...) {
        Fail(slot, err, "unknown exception");
    }
    return false;
}

bool ParseBytes(rapidjson::Document& doc, const std::string** err, const char* text, std::size_t len) {
    // A null text is parsed as zero bytes, not dereferenced.
    if (text == nullptr) len = 0;
    return ParseOrFail(ParseJsonErrorText(), err, text, len, [&] { return ParseJsonDocument(doc, text, len); });
}

bool MapFromBytes(std::unordered_map<std::string, std::string>& map, const std::string** err, const char* text,
                  std::size_t len) {
    rapidjson::Document doc;
    if (!ParseBytes(doc, err, text, len)) return false;
    if (!doc.IsObject()) {
        Fail(MapErrorText(), err, "Root Not Object");
        return false;
    }
    // The map is cleared only after the parse and the root check succeed, so a failure leaves the
    // caller's map intact.
    map.clear();
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        std::string name(it->name.GetString(), it->name.GetStringLength());
        const rapidjson::Value& value = it->value;
        // emplace does not replace an existing key, so the first of repeated names wins. 1.5 and
        // 18446744073709551615 both fail IsInt64 and are skipped.
        if (value.IsString())
            map.emplace(std::move(name), std::string(value.GetString(), value.GetStringLength()));
        else if (value.IsInt64())
            map.emplace(std::move(name), std::to_string(value.GetInt64()));
    }
    return true;
}

// rapidjson's in-situ stream with an end: the text stops at its NUL or at end, whichever is
// first, so a buffer without a terminator is never read past its length.
class BoundedInsituStream {
public:
    typedef char Ch;
    BoundedInsituStream(char* text, std::size_t len) : m_src(text), m_dst(nullptr), m_head(text), m_end(text + len) {}

    // Past m_end both reads give NUL, which the parser takes as the end of input.
    Ch Peek() const { return m_src < m_end ? *m_src : '\0'; }
    Ch Take() { return m_src < m_end ? *m_src++ : '\0'; }
    // Offsets count from the start of the text and become the error offset.
    std::size_t Tell() const { return static_cast<std::size_t>(m_src - m_head); }

    // Decoded strings are written over the source from the current read position; a decoded string
    // is never longer than its escaped source, so writes stay behind m_src.
    Ch* PutBegin() { return m_dst = m_src; }
    void Put(Ch c) { *m_dst++ = c; }
    std::size_t PutEnd(Ch* begin) { return static_cast<std::size_t>(m_dst - begin); }
    // Required by rapidjson's stream interface; nothing is buffered.
    void Flush() {}

private:
    char* m_src;
    char* m_dst;
    char* m_head;
    char* m_end;
};

}  // namespace

// ---- readers ---------------------------------------------------------------------------------

bool HasMemberOfType(const rapidjson::Value& object, const char* name, int type) {
    const rapidjson::Value* member = FindMember(object, name);
    // true and false are separate types (2 and 1), so testing for type 1 does not match true.
    return member != nullptr && static_cast<int>(member->GetType()) == type;
}

int GetIntValue(const rapidjson::Value& object, const char* name) { return GetValueOrZero<int>(object, name); }

std::int64_t GetInt64Value(const rapidjson::Value& object, const char* name) {
    return GetValueOrZero<std::int64_t>(object, name);
}

const char* GetStringValue(const rapidjson::Value& object, const char* name) {
    return GetValueOrZero<const char*>(object, name);
}

// GetStringLength counts every byte, those after an embedded NUL included; a missing member gives
// 0.
unsigned GetStringValueLength(const rapidjson::Value& object, const char* name) {
    unsigned length = 0;
    WithMemberOf<const char*>(object, name,
                              [&length](const rapidjson::Value& member) { length = member.GetStringLength(); });
    return length;
}

bool GetIntMember(const rapidjson::Value& object, const char* name, int* out) { return GetMemberAs(object, name, out); }

bool GetUintMember(const rapidjson::Value& object, const char* name, unsigned* out) {
    return GetMemberAs(object, name, out);
}

bool GetInt64Member(const rapidjson::Value& object, const char* name, std::int64_t* out) {
    return GetMemberAs(object, name, out);
}

bool GetUint64Member(const rapidjson::Value& object, const char* name, std::uint64_t* out) {
    return GetMemberAs(object, name, out);
}

bool GetStringMember(const rapidjson::Value& object, const char* name, const char** out) {
    return GetMemberAs(object, name, out);
}

bool GetStringMember(const rapidjson::Value& object, const char* name, char* out) {
    return WithMemberOf<const char*>(object, name, [out](const rapidjson::Value& member) {
        *out = member.GetStringLength() == 0 ? '\0' : member.GetString()[0];
    });
}

bool GetStringMember(const rapidjson::Value& object, const char* name, std::string* out) {
    return WithMemberOf<const char*>(object, name, [out](const rapidjson::Value& member) {
        out->assign(member.GetString(), member.GetStringLength());
    });
}

// ---- writers ---------------------------------------------------------------------------------

#define OXA_JSON_WRITER_DEFINE(Type)                                                                     \
    std::string JsonToString(const Type& values) { return WriteToString<JsonCompactWriter>(values); }     \
    std::string JsonToPrettyString(const Type& values) { return WriteToString<JsonPrettyWriter>(values); }
// Defines JsonToString and JsonToPrettyString for each listed type; a type added to the list also
// needs a WriteValue overload, or this line does not compile.
OXA_JSON_WRITTEN_TYPES(OXA_JSON_WRITER_DEFINE)
#undef OXA_JSON_WRITER_DEFINE

void WriteJson(JsonCompactWriter& writer, const std::vector<std::string>& values) { WriteStrings(writer, values); }
void WriteJson(JsonCompactWriter& writer, const std::unordered_map<unsigned, std::string>& values) {
    WriteUintMap(writer, values);
}
void WriteJson(JsonPrettyWriter& writer, const std::vector<std::string>& values) { WriteStrings(writer, values); }
void WriteJson(JsonPrettyWriter& writer, const std::unordered_map<unsigned, std::string>& values) {
    WriteUintMap(writer, values);
}

// ---- parsing ---------------------------------------------------------------------------------

rapidjson::ParseResult ParseJsonDocument(rapidjson::Document& doc, const char* text, std::size_t len) {
    if (text == nullptr) len = 0;
    // A memory stream stops at len, so text needs no terminator; the UTF-8 encoded stream skips a
    // leading byte-order mark.
    rapidjson::MemoryStream memory(text, len);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
    doc.ParseStream<kParseFlags, rapidjson::UTF8<>>(input);
    return AsRecursiveParserReports(doc, text, len);
}

bool ParseJson(rapidjson::Document& doc, const std::string** err, const char* text, unsigned len) {
    // len is widened to size_t, and the rest is the same path as the string overload.
    return ParseBytes(doc, err, text, len);
}

bool ParseJson(rapidjson::Document& doc, const std::string** err, const std::string& text) {
    return ParseBytes(doc, err, text.data(), text.size());
}

bool JsonObjectToStringMap(std::unordered_map<std::string, std::string>& map, const std::string** err,
                           const char* text, int len) {
    // Tested before the cast, where -1 would become a huge size_t.
    if (len < 0) {
        Fail(MapErrorText(), err, "Negative Length");
        return false;
    }
    return MapFromBytes(map, err, text, static_cast<std::size_t>(len));
}

bool JsonObjectToStringMap(std::unordered_map<std::string, std::string>& map, const std::string** err,
                           const std::string& text) {
    return MapFromBytes(map, err, text.data(), text.size());
}

bool ParseJsonInsitu(void* /*unused*/, const std::string** err, char* text, unsigned len) {
    std::size_t rest = text == nullptr ? 0 : len;
    // Leading whitespace is stepped over here, so offsets and the quoted snippet count from the
    // first non-blank byte: in "  x", offset 0 is 'x'.
    while (rest > 0 && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')) {
        ++text;
        --rest;
    }
    // The document is local and thrown away; only the verdict is returned, while the caller's
    // buffer has already been rewritten in place.
    return ParseOrFail(InsituErrorText(), err, text, rest, [&] {
        rapidjson::Document doc;
        BoundedInsituStream input(text, rest);
        doc.ParseStream<kParseFlags | rapidjson::kParseInsituFlag, rapidjson::UTF8<>>(input);
        return AsRecursiveParserReports(doc, text, rest);
    });
}

bool IsParseError(const int* code) { return code != nullptr && *code != 0; }

bool EqualsIgnoreCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    const std::size_t length = std::strlen(a);
    // Different lengths fail before any byte is compared, so "ab" and "abc" differ.
    if (std::strlen(b) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        // The cast to unsigned char is needed because tolower on a negative char value is
        // undefined behaviour.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace API
}  // namespace OXA
