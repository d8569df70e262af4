// The operations the facade passes on, unchanged, to the back-end of the session's node; when
// the node has none, 1004 is recorded and the operation answers its "no back-end" result.
#include <type_traits>

#include "api/TraderImpl.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

namespace OXA {
namespace API {

template <typename R, typename F>
R TraderImpl::Forward(uint64_t session_id, R no_backend_result, F&& call) {
    CInnerApiInterface* inner_api = GetInnerApi(session_id);
    return inner_api ? call(inner_api) : no_backend_result;
}

// Each row of the list must be the TraderApi operation of that name, to the parameter.
#define OXA_OP_CHECK(R, Name, Params, Args, answer, offered)                               \
    static_assert(std::is_same<decltype(&TraderApi::Name), R(TraderApi::*) Params>::value, \
                  #Name " differs from its TraderApi declaration");
OXA_TRADER_OPERATIONS(OXA_OP_CHECK)
#undef OXA_OP_CHECK
// ...and an operation missing from the list leaves TraderImpl abstract.
static_assert(!std::is_abstract<TraderImpl>::value, "a TraderApi operation is missing from the list");

// Passes the call on to the session's back-end, or answers the row's no-back-end result.
#define OXA_OP_FORWARD(R, Name, Params, Args, answer, offered)                               \
    R TraderImpl::Name Params {                                                              \
        return Forward(session_id, static_cast<R>(op_answer::answer.no_backend),             \
                       [&](CInnerApiInterface* inner_api) { return inner_api->Name Args; }); \
    }
OXA_TRADER_OPERATIONS(OXA_OP_FORWARD)
#undef OXA_OP_FORWARD

}  // namespace API
}  // namespace OXA
