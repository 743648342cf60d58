#pragma once
// The calling convention of every export of the two in-house libraries and of the host's
// running_log: the standard one of 32-bit Windows (arguments pushed right to left, the callee pops
// them), the platform's default elsewhere. The middleware client's functions keep their own.
#if defined(_WIN32) && defined(__i386__)
#define GTQ_LIBCALL __stdcall
#else
#define GTQ_LIBCALL
#endif
