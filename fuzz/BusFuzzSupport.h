// What the bus fuzz targets share: the input read as a script, a clock that moves only as the
// script says, and a coordinator layout made from small tables (every member on loopback).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "infra/vorn/GroupsManager.h"
#include "infra/vorn/VornSystem.h"

namespace bus_fuzz {

// Reads the input front to back; past its end every value reads as 0.
struct ScriptReader {
    const uint8_t* p;
    std::size_t n;
    bool Take(std::size_t k, const uint8_t*& out) {
        if (n < k) return false;
        out = p;
        p += k;
        n -= k;
        return true;
    }
    uint8_t Byte() {
        const uint8_t* b;
        return Take(1, b) ? *b : 0;
    }
    int32_t Int32() {
        const uint8_t* b;
        int32_t v = 0;
        if (Take(4, b)) std::memcpy(&v, b, 4);
        return v;
    }
    uint64_t Int64() {
        const uint8_t* b;
        uint64_t v = 0;
        if (Take(8, b)) std::memcpy(&v, b, 8);
        return v;
    }
};

// Each reading is a microsecond on; the script moves it further.
class StepClock : public OXA::VORN::IVornClock {
public:
    int64_t NowNs() override { return now += 1000; }
    int64_t now = 1000000000;
};

struct GroupRow {
    int16_t id;
    char mode, svr;
    int16_t members;
};
struct MemberRow {
    int16_t id;
    int16_t group;
};

// Groups and members in table order (their indexes); members listen on 127.0.0.1:7001 onwards.
inline OXA::VORN::VornLayout MakeLayout(int32_t window_size, const std::vector<GroupRow>& groups,
                                        const std::vector<MemberRow>& members) {
    OXA::VORN::VornLayout l;
    l.digest.window_size = window_size;
    l.digest.ack_water_mark = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        OXA::VORN::HqtrsGroupInfo g;
        g.index = static_cast<int16_t>(i);
        g.group_id = groups[i].id;
        g.group_mode = groups[i].mode;
        g.svr_type = groups[i].svr;
        g.member_numer = groups[i].members;
        l.groups.push_back(g);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        OXA::VORN::HqtrsMemberInfo m;
        m.index = static_cast<int16_t>(i);
        m.group_id = members[i].group;
        m.member_id = members[i].id;
        std::strcpy(m.member_ip, "127.0.0.1");
        m.member_port = static_cast<uint16_t>(7001 + i);
        l.members.push_back(m);
    }
    l.digest.group_count = static_cast<int16_t>(groups.size());
    l.digest.member_count = static_cast<int16_t>(members.size());
    return l;
}

}  // namespace bus_fuzz
