// The application's query-answer callbacks as data: every TraderSpi answer operation has one of
// three shapes (record, error, request id, is_last, session; the same without is_last; the paged
// record, req_count, index, reference, request id, is_last, session), so a table row names the
// operation and one thunk per operation reaches it with whatever the shape takes of a Delivery.
// Nothing is called without a callback object.
#pragma once

#include <oxa_api/TraderSpi.h>

#include <cstdint>
#include <type_traits>

namespace OXA {
namespace API {

// One call of an answer, in every shape's terms.
struct Delivery {
    void* record = nullptr;  // null: the call without a record
    OXAErrorInfo* error = nullptr;
    int request_id = 0;
    bool last = false;
    uint64_t session_id = 0;
    int64_t req_count = 0;  // paged shape only
    int64_t index = 0;
    int64_t reference = 0;
};

using DeliverFn = void (*)(TraderSpi* spi, const Delivery& d);

namespace answer_detail {

template <typename M>
struct Shape;
template <typename Rec>
struct Shape<void (TraderSpi::*)(Rec*, OXAErrorInfo*, int, bool, uint64_t)> {
    using Record = Rec;
    template <auto Call>
    static void Deliver(TraderSpi* spi, const Delivery& d) {
        (spi->*Call)(static_cast<Rec*>(d.record), d.error, d.request_id, d.last, d.session_id);
    }
};
template <typename Rec>
struct Shape<void (TraderSpi::*)(Rec*, OXAErrorInfo*, int, uint64_t)> {
    using Record = Rec;
    template <auto Call>
    static void Deliver(TraderSpi* spi, const Delivery& d) {
        (spi->*Call)(static_cast<Rec*>(d.record), d.error, d.request_id, d.session_id);
    }
};
template <typename Rec>
struct Shape<void (TraderSpi::*)(Rec*, int64_t, int64_t, int64_t, int, bool, uint64_t)> {
    using Record = Rec;
    template <auto Call>
    static void Deliver(TraderSpi* spi, const Delivery& d) {
        (spi->*Call)(static_cast<Rec*>(d.record), d.req_count, d.index, d.reference, d.request_id, d.last,
                     d.session_id);
    }
};

template <auto Call>
void DeliverTo(TraderSpi* spi, const Delivery& d) {
    if (spi != nullptr) Shape<decltype(Call)>::template Deliver<Call>(spi, d);
}

}  // namespace answer_detail

// The record type of a TraderSpi answer operation.
template <auto Call>
using RecordOf = typename answer_detail::Shape<decltype(Call)>::Record;

// The thunk that hands a Delivery to the TraderSpi operation Call (e.g. &TraderSpi::OnQueryOrder).
template <auto Call>
constexpr DeliverFn kDeliver = &answer_detail::DeliverTo<Call>;

}  // namespace API
}  // namespace OXA
