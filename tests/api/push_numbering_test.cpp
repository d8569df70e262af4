// The push filter's rule on one session's numbers: what it drops (seen already, on the same
// numbering) and what it delivers although the number is not above the mark (a numbering that
// moved back on a new link, a far jump that the next number does not follow).
#include "api/PushNumbering.h"
#include "api_common/PushSeqFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using OXA::API::PushNumbering;
using OXA::API::PushOrigin;
using V = PushNumbering::Verdict;

constexpr PushOrigin kBus{};  // no link known
constexpr PushOrigin Live(uint64_t connection, uint64_t link) { return {connection, link, false}; }
constexpr PushOrigin Replay(uint64_t connection, uint64_t link) { return {connection, link, true}; }

struct Step {
    uint32_t seq;
    PushOrigin origin;
    V verdict;
    uint32_t from = 0;  // checked for kMovedBack and kJumpNotFollowed
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const char* Name(V v) {
    switch (v) {
        case V::kNext: return "next";
        case V::kDuplicate: return "duplicate";
        case V::kMovedBack: return "moved back";
        case V::kJumpNotFollowed: return "jump not followed";
    }
    return "?";
}

const Case kCases[] = {
    {"numbers above the mark only, on one link",
     {{0, Live(1, 1), V::kDuplicate},
      {1, Live(1, 1), V::kNext},
      {1, Live(1, 1), V::kDuplicate},
      {5, Live(1, 1), V::kNext},
      {4, Live(1, 1), V::kDuplicate},  // stale
      {5, Live(1, 1), V::kDuplicate},
      {6, Live(1, 1), V::kNext}}},
    {"without a link a number never moves back",
     {{10, kBus, V::kNext}, {1, kBus, V::kDuplicate}, {9, kBus, V::kDuplicate}, {11, kBus, V::kNext}}},

    // a single wild number among ordinary ones
    {"a far jump the next number does not follow",
     {{100, Live(1, 1), V::kNext},
      {0x7FFFFFFF, Live(1, 1), V::kNext},
      {0x7FFFFFFF, Live(1, 1), V::kDuplicate},
      {100, Live(1, 1), V::kDuplicate},  // at the mark before the jump
      {101, Live(1, 1), V::kJumpNotFollowed, 0x7FFFFFFF},
      {102, Live(1, 1), V::kNext},
      {101, Live(1, 1), V::kDuplicate}}},
    {"numbers past 2^31 are ordinary: 0x80000000 is a far jump like any",
     {{100, Live(1, 1), V::kNext},
      {0x80000000u, Live(1, 1), V::kNext},
      {101, Live(1, 1), V::kJumpNotFollowed, 0x80000000u},
      {102, Live(1, 1), V::kNext}}},
    {"a far jump that the next number follows is the new numbering",
     {{100, Live(1, 1), V::kNext},
      {5000000, Live(1, 1), V::kNext},
      {5000001, Live(1, 1), V::kNext},
      {101, Live(1, 1), V::kDuplicate}}},
    {"two far jumps in a row, then ordinary numbers",
     {{100, Live(1, 1), V::kNext},
      {0x7FFFFFFF, Live(1, 1), V::kNext},
      {0xFFFFFFF0u, Live(1, 1), V::kNext},
      {101, Live(1, 1), V::kJumpNotFollowed, 0xFFFFFFF0u}}},
    {"a first number far above nothing",
     {{0x7FFFFFFF, Live(1, 1), V::kNext}, {1, Live(1, 1), V::kJumpNotFollowed, 0x7FFFFFFF}, {2, Live(1, 1), V::kNext}}},
    {"jumps exactly kFarAhead and one more",
     {{10, Live(1, 1), V::kNext},
      {10 + PushNumbering::kFarAhead, Live(1, 1), V::kNext},  // not far
      {11, Live(1, 1), V::kDuplicate},
      {11 + 2 * PushNumbering::kFarAhead, Live(1, 1), V::kNext},  // far
      {12 + PushNumbering::kFarAhead, Live(1, 1), V::kJumpNotFollowed, 11 + 2 * PushNumbering::kFarAhead}}},

    // a new link resumes nothing
    {"a restarted gateway numbers from 1 on the new link",
     {{1, Live(1, 1), V::kNext},
      {2, Live(1, 1), V::kNext},
      {25985, Live(1, 1), V::kNext},
      {1, Live(1, 2), V::kMovedBack, 25985},
      {1, Live(1, 2), V::kDuplicate},
      {2, Live(1, 2), V::kNext},
      {2, Live(1, 2), V::kDuplicate}}},
    {"a gateway that goes on numbering over a reconnect",
     {{10, Live(1, 1), V::kNext},
      {11, Live(1, 2), V::kNext},
      {5, Live(1, 2), V::kDuplicate},  // once it goes on, an old number is stale
      {12, Live(1, 2), V::kNext}}},
    {"a new link whose first number repeats the old link's last moved back",
     {{10, Live(1, 1), V::kNext}, {10, Live(1, 2), V::kMovedBack, 10}, {11, Live(1, 2), V::kNext}}},
    {"another connection is a new link",
     {{10, Live(1, 1), V::kNext}, {1, Live(2, 1), V::kMovedBack, 10}, {2, Live(2, 1), V::kNext}}},
    {"link after link",
     {{10, Live(1, 1), V::kNext},
      {3, Live(1, 2), V::kMovedBack, 10},
      {2, Live(1, 3), V::kMovedBack, 3},
      {3, Live(1, 3), V::kNext}}},

    // a login's replay drops what the session saw, live or replayed
    {"a replay on the same link delivers only what is above the mark",
     {{10, Live(1, 1), V::kNext},
      {5, Replay(1, 1), V::kDuplicate},
      {10, Replay(1, 1), V::kDuplicate},
      {11, Replay(1, 1), V::kNext},
      {12, Replay(1, 1), V::kNext},
      {12, Live(1, 1), V::kDuplicate},  // its live copy
      {13, Live(1, 1), V::kNext}}},
    {"a replay on a new link, before its first live push, keeps the old numbering",
     {{10, Live(1, 1), V::kNext},
      {1, Replay(1, 2), V::kDuplicate},
      {10, Replay(1, 2), V::kDuplicate},
      {11, Replay(1, 2), V::kNext},
      {12, Replay(1, 2), V::kNext},
      {11, Live(1, 2), V::kDuplicate},  // a live copy of a replayed push: the numbering goes on
      {9, Live(1, 2), V::kDuplicate},
      {13, Live(1, 2), V::kNext}}},
    {"a replay never moves the numbering back",
     {{10, Live(1, 1), V::kNext}, {1, Replay(1, 2), V::kDuplicate}, {2, Replay(1, 2), V::kDuplicate}}},
    {"pushes seen only through a replay, then a restart",
     {{120, Replay(1, 1), V::kNext}, {1, Live(1, 2), V::kMovedBack, 120}, {2, Live(1, 2), V::kNext}}},

    // a wild number as the first push of a new link
    {"a wild first number on the new link of a restarted gateway",
     {{50, Live(1, 1), V::kNext},
      {0x7FFFFFFF, Live(1, 2), V::kNext},
      {1, Live(1, 2), V::kMovedBack, 0x7FFFFFFF},
      {2, Live(1, 2), V::kNext}}},
    {"a wild first number on the new link of a gateway that goes on",
     {{50, Live(1, 1), V::kNext},
      {0x7FFFFFFF, Live(1, 2), V::kNext},
      {51, Live(1, 2), V::kJumpNotFollowed, 0x7FFFFFFF},
      {52, Live(1, 2), V::kNext},
      {40, Live(1, 2), V::kDuplicate}}},
    {"an open jump on the old link does not count as its mark",
     {{50, Live(1, 1), V::kNext},
      {0x7FFFFFFF, Live(1, 1), V::kNext},
      {40, Live(1, 2), V::kMovedBack, 0x7FFFFFFF},
      {41, Live(1, 2), V::kNext}}},
};

TEST(PushNumberingTest, Rule) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PushNumbering numbering;
        int i = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(::testing::Message() << "step " << i++ << ": " << s.seq << " on " << s.origin.connection
                                              << "/" << s.origin.link << (s.origin.replay ? " replay" : ""));
            const PushNumbering::Result r = numbering.Judge(s.seq, s.origin);
            EXPECT_STREQ(Name(r.verdict), Name(s.verdict));
            EXPECT_EQ(r.delivered(), s.verdict != V::kDuplicate);
            if (s.verdict == V::kMovedBack || s.verdict == V::kJumpNotFollowed) {
                EXPECT_EQ(r.from, s.from);
            }
            if (r.delivered()) {
                EXPECT_EQ(numbering.Mark(), s.seq) << "a delivered number is the new mark";
            }
        }
    }
}

}  // namespace

// The thread's origin scopes put back exactly what they set, nested either way: the replay mark
// survives an origin scope opened and closed inside a replay, and a message after a nested
// replay is live again on the connection and link it came from.
TEST(PushOriginScopes, NestedScopesPutBackWhatTheySet) {
    using OXA::API::PushOriginScope;
    using OXA::API::PushReplayScope;
    using OXA::API::t_pushOrigin;
    auto is = [](uint64_t connection, uint64_t link, bool replay) {
        return t_pushOrigin.connection == connection && t_pushOrigin.link == link && t_pushOrigin.replay == replay;
    };
    ASSERT_TRUE(is(0, 0, false));
    {
        const PushOriginScope outer(7, 70);
        EXPECT_TRUE(is(7, 70, false));
        {
            const PushReplayScope replay;
            {
                const PushOriginScope inner(8, 80);
                EXPECT_TRUE(is(8, 80, true));
            }
            EXPECT_TRUE(is(7, 70, true));
        }
        EXPECT_TRUE(is(7, 70, false));
    }
    {
        const PushReplayScope replay;
        {
            const PushOriginScope origin(9, 90);
            EXPECT_TRUE(is(9, 90, true));
        }
        EXPECT_TRUE(is(0, 0, true));
    }
    EXPECT_TRUE(is(0, 0, false));
}
