#pragma once

#include <oxa_api/OXAApiStruct.h>

namespace OXA {
namespace API {

// Text of an error code: the library's own codes, the gateway's and servers' codes and
// the exchange/counter reject codes 0..29999; any other code reads "OXA_EXCHANGE_ERR_CODE".
// Never null; the text is static. Safe from any thread, including the very first calls.
const char* GetErrorMsg(int code);

// When error->error_msg is empty, fills it with GetErrorMsg(error->error_id) (at most 124
// bytes, always terminated); a record that already carries a text is left alone.
void FillErrorMsg(OXAErrorInfo* error);

// The record of code 0: zeroed, with its text as FillErrorMsg fills it.
OXAErrorInfo NoErrorRecord();
// The record of any other code, made each time.
void MakeCodedErrorRecord(int code, OXAErrorInfo* out);

// The record of a code as a push hands it on: zeroed, the code, and its text as FillErrorMsg
// fills it. The record of code 0, which nearly every push carries, is made once and copied
// (inline: the copy is a few moves).
inline void MakeErrorRecord(int code, OXAErrorInfo* out) {
    if (out == nullptr) return;
    if (code == 0) {
        static const OXAErrorInfo no_error = NoErrorRecord();  // made once
        *out = no_error;
        return;
    }
    MakeCodedErrorRecord(code, out);
}

// The text of a code as the API hands it to the application: a per-thread record receives
// the code and the first 123 bytes of its text; the result points into that record and
// stays valid until the same thread calls again.
const char* GetApiErrorMsg(int code);

}  // namespace API
}  // namespace OXA
