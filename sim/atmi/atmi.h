#pragma once
/* The XATMI client interface of libkxatmi.so, declared here from the X/Open XATMI standard (no
   vendor header). C linkage so that any program can bind the functions by name. */
#ifdef __cplusplus
extern "C" {
#endif

#define KXATMI_EXPORT __attribute__((visibility("default")))

/* Error numbers of the standard. */
#define TPEABORT 1
#define TPEBADDESC 2
#define TPEBLOCK 3
#define TPEINVAL 4
#define TPELIMIT 5
#define TPENOENT 6
#define TPEOS 7
#define TPEPERM 8
#define TPEPROTO 9
#define TPESVCERR 10
#define TPESVCFAIL 11
#define TPESYSTEM 12
#define TPETIME 13
#define TPETRAN 14
#define TPGOTSIG 15
#define TPERMERR 16
#define TPEITYPE 17
#define TPEOTYPE 18
#define TPERELEASE 19
#define TPEHAZARD 20
#define TPEHEURISTIC 21
#define TPEEVENT 22
#define TPEMATCH 23
#define TPEDIAGNOSTIC 24
#define TPEMIB 25
#define TPMAXVAL 26

/* tpinit flag: every tpinit opens a new context (a new association with the server) and makes it the
   calling thread's current one; without it a thread's second tpinit keeps the context it has. */
#define TPMULTICONTEXTS 0x20

/* Context handles of tpgetctxt/tpsetctxt. */
typedef long TPCONTEXT_T;
#define TPNULLCONTEXT 0
#define TPINVALIDCONTEXT (-1)

/* tpchkauth answers */
#define TPNOAUTH 0
#define TPSYSAUTH 1
#define TPAPPAUTH 2

typedef struct kx_tpinfo_t {
    char usrname[32];
    char cltname[32];
    char passwd[32];
    char grpname[32];
    long flags;
    long datalen;
    long data;
} TPINIT;

KXATMI_EXPORT int tpinit(TPINIT* tpinfo);
KXATMI_EXPORT int tpterm(void);
KXATMI_EXPORT char* tpalloc(char* type, char* subtype, long size);
KXATMI_EXPORT char* tprealloc(char* ptr, long size);
KXATMI_EXPORT void tpfree(char* ptr);
KXATMI_EXPORT int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags);
KXATMI_EXPORT int gettperrno(void);
KXATMI_EXPORT char* tpstrerror(int err);
KXATMI_EXPORT int tuxputenv(char* string);
KXATMI_EXPORT int tpchkauth(void);
KXATMI_EXPORT int tpgetctxt(TPCONTEXT_T* context, long flags);
KXATMI_EXPORT int tpsetctxt(TPCONTEXT_T context, long flags);
/* FML field access is not offered: these fail with TPEPROTO. */
KXATMI_EXPORT int Fget(void* fbfr, unsigned int fieldid, int oc, char* loc, unsigned int* maxlen);
KXATMI_EXPORT int Fchg(void* fbfr, unsigned int fieldid, int oc, char* value, unsigned int len);
KXATMI_EXPORT int Fadd(void* fbfr, unsigned int fieldid, char* value, unsigned int len);

#ifdef __cplusplus
}
#endif
