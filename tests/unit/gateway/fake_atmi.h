#pragma once
// A fake XATMI client library for the dataset's tests: it records every call in order and answers
// tpcall from a script. The dataset binds it by name (GTQUERY_ATMI_LIBRARY); the test links it too and
// drives it through these functions (both see the one loaded copy).
#ifdef __cplusplus
extern "C" {
#endif

void fake_atmi_reset(void);
// The next tpcall to a service other than svc_testnetwork returns `result` with this reply.
void fake_atmi_push_reply(int result, const char* data, long length);
// Results of the calls to svc_testnetwork, in order; the last one repeats (default 0).
void fake_atmi_push_probe_result(int result);
// The first `count` tpinit calls fail (-1).
void fake_atmi_fail_tpinit(int count);
// The `nth` (1-based) tpalloc of a STRING buffer returns NULL; 0 = none.
void fake_atmi_fail_string_alloc(int nth);
// tpalloc("TPINIT") returns NULL.
void fake_atmi_fail_tpinit_alloc(int fail);
// The calls so far, "name[:detail];" each.
const char* fake_atmi_log(void);
// The request text of the last non-probe tpcall, and its service.
const char* fake_atmi_last_request(void);
const char* fake_atmi_last_service(void);
// The TPINIT record of the last tpinit: user name, client name, password and flags.
const char* fake_atmi_last_user(void);
const char* fake_atmi_last_client(void);
const char* fake_atmi_last_password(void);
long fake_atmi_last_flags(void);
// Buffers allocated and not yet freed.
int fake_atmi_live_buffers(void);
const char* fake_atmi_last_putenv(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// The connection-number lookup of the market data library, answered from here as well
// (GTQUERY_MKTVAULT_LIBRARY points at this library in the tests).
void fake_atmi_set_connect_no(int result);
const char* fake_atmi_lookup_args(void);
#ifdef __cplusplus
}
#endif
