// One packer over a business's request table: finds a request's row, writes its body once the
// business's checks passed, and writes the new id into a body packed before the id was taken.
// A business brings its rows, its sources (a RequestSources) and a PackerTraits of what else is
// its own; its checks stay its own. The table is checked here at compile time: a row per
// operation in order, every body sound, and the id fields few enough to stamp.
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <type_traits>

#include "api_common/RequestPack/RequestPack.h"

namespace OXA {
namespace API {
namespace REQPACK {

// What a business's packer has besides its rows and sources.
template <typename Row, typename Result>
struct PackerTraits {
    using Refusal = Result;
    using Status = decltype(Result::status);
    std::size_t max_length;       // no body longer
    uint64_t id_sources;          // SourceBits of what carries the new id
    Body (*body_of)(const Row&);  // a row's body
    Result (*refused)(Status);    // the result of a refusal (BufferTooSmall, UnknownOperation)
    const char* business;         // "spot" in the lines below; null: no line, the back-end logs
                                  // its refusals itself
    const char* pack_name;        // the packing call the lines name
};

template <const auto& kRows, const auto& kTraits, typename Sources>
struct Packer {
    using Row = std::remove_const_t<std::remove_reference_t<decltype(kRows[0])>>;
    using Req = typename Sources::Request;
    using Session = typename Sources::Session;
    using Info = decltype(Row::info);
    using Op = decltype(Info::op);
    using Traits = std::remove_const_t<std::remove_reference_t<decltype(kTraits)>>;
    using Result = typename Traits::Refusal;
    using Status = typename Traits::Status;

    static_assert(TableSound(kRows, Op::Count, kTraits.max_length, kTraits.body_of),
                  "request layouts: one per operation, in order, within bounds, no overlaps");

    // The fields that carry a request's new id, written once it has one.
    static constexpr auto kIdFields = LateFieldsOfTable(kRows, kTraits.body_of, kTraits.id_sources);
    static_assert(LateFieldsFit(kIdFields), "too many fields carry the new id");

    static const Row* RowOf(Op op) noexcept { return REQPACK::RowOf(kRows, op); }

    static const Info* InfoOf(Op op) noexcept {
        const Row* row = RowOf(op);
        return row ? &row->info : nullptr;
    }

    // The row of req.op; null, with its line, for an operation past the table.
    static const Row* Known(const Req& req) noexcept {
        const Row* row = RowOf(req.op);
        if (row == nullptr && kTraits.business != nullptr)
            spdlog::error("[{}] unknown {} request {}", kTraits.pack_name, kTraits.business, static_cast<int>(req.op));
        return row;
    }

    static Result Packed(const Row& row) noexcept { return PackedRow<Result>(row.info); }

    // Writes the body of a request the business's checks passed: the row's length bytes,
    // zero-filled, then its fields.
    static Result Write(const Row& row, const Req& req, const Session& session, void* buf, std::size_t cap) noexcept {
        if (buf == nullptr || cap < row.info.length) {
            if (kTraits.business != nullptr)
                spdlog::error("[{}] buffer of {} bytes is below the {} of message 0x{:x}", row.info.name,
                              buf ? cap : 0, row.info.length, row.info.msg_id);
            return kTraits.refused(Status::BufferTooSmall);
        }
        if (!WriteBody(kTraits.body_of(row), Sources(req, session), buf, cap))
            return kTraits.refused(Status::BufferTooSmall);  // unreachable: layouts are checked
        return Packed(row);
    }

    // Writes req.new_id again into a body Write wrote.
    static Result Stamp(const Req& req, const Session& session, void* buf, std::size_t cap) noexcept {
        const Row* row = RowOf(req.op);
        if (row == nullptr) return kTraits.refused(Status::UnknownOperation);
        if (!WriteLateFields(kIdFields[static_cast<std::size_t>(req.op)], Sources(req, session), buf, cap))
            return kTraits.refused(Status::BufferTooSmall);
        return Packed(*row);
    }
};

// A business's FieldSource over its request and session, r and s (short: every case of the
// business's TextOf and ValueOf reads them). Reads the values every business names alike
// (Src::SessionNo, RequestId, FundAccount, FundIndex, NewId); the business's ValueOf reads its
// own and hands the rest to CommonValue.
template <typename Req, typename Sess, typename Src>
class RequestSources : public FieldSource {
public:
    using Request = Req;
    using Session = Sess;

    RequestSources(const Req& req, const Sess& session) noexcept : r(req), s(session) {}

protected:
    ~RequestSources() = default;

    uint64_t CommonValue(uint8_t src) const noexcept {
        switch (static_cast<Src>(src)) {
            case Src::SessionNo: return s.session_no;
            case Src::RequestId: return Widen(r.request_id);
            case Src::FundAccount: return s.fund_account;
            case Src::FundIndex: return s.fund_index;
            case Src::NewId: return r.new_id;
            default: return 0;
        }
    }

    const Req& r;
    const Sess& s;
};

}  // namespace REQPACK
}  // namespace API
}  // namespace OXA
