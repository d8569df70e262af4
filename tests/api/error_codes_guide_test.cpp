// The guide's list of codes (docs/guide.md, between its "code list" marks) against the library's
// own table, read through GetErrorMsg: every code the table gives a text of its own is listed,
// and every listed code has the very text the guide shows.
#include "api/ErrorMsg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using OXA::API::GetErrorMsg;

// The texts of codes the table has no text for.
constexpr const char* kUnknown = "未知错误";
constexpr const char* kOutside = "OXA_EXCHANGE_ERR_CODE";

constexpr const char* kBegin = "<!-- code list: begin -->";
constexpr const char* kEnd = "<!-- code list: end -->";

std::string GuidePath() { return std::string(OXA_SOURCE_DIR) + "/docs/guide.md"; }

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

struct Row {
    int line = 0;
    std::vector<int64_t> codes;
    std::string text;
    std::string meaning;
};

// "a-b, c, -d": every code listed; false when an item is not a number or a range.
bool ParseCodes(const std::string& cell, std::vector<int64_t>* out) {
    std::stringstream in(cell);
    std::string item;
    while (std::getline(in, item, ',')) {
        item = Trim(item);
        if (item.empty()) return false;
        const size_t dash = item.find('-', 1);  // a leading '-' is a sign
        try {
            size_t used = 0;
            const int64_t first = std::stoll(item.substr(0, dash), &used);
            if (used != (dash == std::string::npos ? item.size() : dash)) return false;
            int64_t last = first;
            if (dash != std::string::npos) {
                const std::string tail = item.substr(dash + 1);
                last = std::stoll(tail, &used);
                if (used != tail.size() || last < first) return false;
            }
            for (int64_t c = first; c <= last; ++c) out->push_back(c);
        } catch (const std::exception&) {
            return false;
        }
    }
    return !out->empty();
}

// The rows of the tables between the marks; a row the test cannot read is a failure.
std::vector<Row> ReadGuideRows() {
    std::ifstream file(GuidePath());
    EXPECT_TRUE(file.is_open()) << GuidePath();
    std::vector<Row> rows;
    bool inside = false;
    bool seen_begin = false;
    bool seen_end = false;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.find(kBegin) != std::string::npos) {
            inside = seen_begin = true;
            continue;
        }
        if (line.find(kEnd) != std::string::npos) {
            inside = false;
            seen_end = true;
            continue;
        }
        if (!inside || line.rfind("|", 0) != 0) continue;
        std::vector<std::string> cells;
        std::stringstream in(line.substr(1));
        std::string cell;
        while (std::getline(in, cell, '|')) cells.push_back(Trim(cell));
        if (cells.size() == 3 && cells[0] == "code") continue;               // header
        if (!cells.empty() && cells[0].find("---") == 0) continue;           // separator
        Row row;
        row.line = number;
        if (cells.size() != 3) {
            ADD_FAILURE() << "guide line " << number << ": not a row of code | text | meaning: " << line;
            continue;
        }
        const std::string& text = cells[1];
        if (text.size() < 3 || text.front() != '`' || text.back() != '`') {
            ADD_FAILURE() << "guide line " << number << ": the text is not in backquotes: " << text;
            continue;
        }
        row.text = text.substr(1, text.size() - 2);
        row.meaning = cells[2];
        if (!ParseCodes(cells[0], &row.codes)) {
            ADD_FAILURE() << "guide line " << number << ": cannot read the codes: " << cells[0];
            continue;
        }
        rows.push_back(row);
    }
    EXPECT_TRUE(seen_begin && seen_end) << "the guide lacks its code list marks";
    return rows;
}

// "(N)" in a text stands for the code itself.
std::string Expand(std::string pattern, int64_t code) {
    const size_t at = pattern.find("(N)");
    if (at != std::string::npos) pattern.replace(at, 3, "(" + std::to_string(code) + ")");
    return pattern;
}

bool HasOwnText(int32_t code) {
    const std::string text = GetErrorMsg(code);
    return text != kUnknown && text != kOutside;
}

// Codes with a text of their own: every code whose size is below 2^24 (the library's codes are
// decimal numbers of at most six digits), and the 2^16 codes around every listed code beyond that
// (the one negative code is such).
std::vector<int32_t> TableCodes(const std::map<int64_t, const Row*>& listed) {
    std::vector<int32_t> found;
    constexpr int32_t kReach = 1 << 24;
    for (int32_t c = -kReach; c <= kReach; ++c)
        if (HasOwnText(c)) found.push_back(c);
    std::map<int64_t, bool> blocks;
    for (const auto& entry : listed) {
        if (entry.first >= -kReach && entry.first <= kReach) continue;
        const int64_t block = entry.first & ~int64_t{0xFFFF};
        if (blocks[block]) continue;
        blocks[block] = true;
        for (int64_t c = block; c <= block + 0xFFFF; ++c)
            if (c >= INT32_MIN && c <= INT32_MAX && HasOwnText(static_cast<int32_t>(c)))
                found.push_back(static_cast<int32_t>(c));
    }
    return found;
}

TEST(ErrorCodesGuideTest, ListedCodesCarryTheLibrarysTexts) {
    const std::vector<Row> rows = ReadGuideRows();
    ASSERT_FALSE(rows.empty());
    std::map<int64_t, const Row*> listed;
    for (const Row& row : rows) {
        EXPECT_FALSE(row.meaning.empty()) << "guide line " << row.line << " gives no meaning";
        for (int64_t code : row.codes) {
            const auto [it, fresh] = listed.emplace(code, &row);
            EXPECT_TRUE(fresh) << "code " << code << " listed on guide lines " << it->second->line << " and "
                               << row.line;
            ASSERT_TRUE(code >= INT32_MIN && code <= INT32_MAX) << "guide line " << row.line;
            EXPECT_EQ(GetErrorMsg(static_cast<int32_t>(code)), Expand(row.text, code))
                << "code " << code << ", guide line " << row.line;
        }
    }
}

TEST(ErrorCodesGuideTest, EveryCodeOfTheTableIsListed) {
    const std::vector<Row> rows = ReadGuideRows();
    std::map<int64_t, const Row*> listed;
    for (const Row& row : rows)
        for (int64_t code : row.codes) listed.emplace(code, &row);
    std::vector<int32_t> missing;
    for (int32_t code : TableCodes(listed))
        if (listed.count(code) == 0) missing.push_back(code);
    std::string shown;
    for (size_t i = 0; i < missing.size() && i < 20; ++i)
        shown += std::to_string(missing[i]) + " \"" + GetErrorMsg(missing[i]) + "\"; ";
    EXPECT_TRUE(missing.empty()) << missing.size() << " codes of the library's table are not in the guide: "
                                 << shown;
}

}  // namespace
