// The handler table empties what it bound, whether it kept the ids or bound more than it keeps.
#include "api_common/HandlerTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using OXA::API::HandlerTable;

struct Driver {};
using Table = HandlerTable<Driver>;

void A(Driver&, int, int32_t, const char*, int, int, bool, int16_t, int16_t, uint32_t) {}
void B(Driver&, int, int32_t, const char*, int, int, bool, int16_t, int16_t, uint32_t) {}

void ExpectEmpty(const Table& t, const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids) {
        EXPECT_EQ(t.Get(id), nullptr) << id;
        EXPECT_EQ(t.MinLen(id), 0u) << id;
    }
}

TEST(HandlerTableTest, ClearEmptiesEveryBoundEntryAndTheTableBindsAgain) {
    const auto table = std::make_unique<Table>();
    struct Case {
        const char* name;
        std::size_t ids;  // distinct ids bound before the clear
    };
    const Case cases[] = {
        {"a few", 5},
        {"exactly those kept", Table::kKept},
        {"more than kept", Table::kKept + 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> ids;
        // spread over the whole table, the last entry among them
        for (std::size_t i = 0; i < c.ids; ++i)
            ids.push_back(static_cast<uint32_t>(Table::kCount - 1 - i * ((Table::kCount - 1) / (c.ids + 1))));
        std::vector<Table::Binding> list;
        for (uint32_t id : ids) list.push_back({id, &A, 12});
        table->BindAll(list.data(), list.size());
        // bound again, with another handler: still one id to empty
        table->Bind(ids.front(), &B, 20);
        EXPECT_EQ(table->Get(ids.front()), &B);
        EXPECT_EQ(table->MinLen(ids.back()), 12u);

        table->Clear();
        ExpectEmpty(*table, ids);

        table->Bind(ids.back(), &B, 7);
        EXPECT_EQ(table->Get(ids.back()), &B);
        EXPECT_EQ(table->MinLen(ids.back()), 7u);
        table->Clear();
        ExpectEmpty(*table, ids);
    }
}

TEST(HandlerTableTest, AnEntryEmptiedByBindIsEmptiedAgainAfterARebind) {
    const auto table = std::make_unique<Table>();
    table->Bind(0x123, &A, 4);
    table->Bind(0x123, nullptr, 4);  // emptied by hand: min length too
    EXPECT_EQ(table->Get(0x123), nullptr);
    EXPECT_EQ(table->MinLen(0x123), 0u);
    table->Bind(0x123, &B, 8);
    table->Clear();
    ExpectEmpty(*table, {0x123});
    // an id beyond the table is refused and leaves nothing to empty
    EXPECT_FALSE(table->Bind(Table::kCount, &A, 1));
    EXPECT_EQ(table->Get(Table::kCount), nullptr);
}

}  // namespace
