#pragma once
// <windows.h> for the Windows implementation of the platform layer. The API's A/W name macros that
// collide with the layer's own function names are removed, so that os::DeleteFile or
// win::SendMessage keep their names in every translation unit.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#undef DeleteFile
#undef CreateWindow
#undef SendMessage
#undef PostMessage
#undef GetMessage
#undef DispatchMessage
#undef PeekMessage
#undef RegisterClass
#undef DefWindowProc
#undef CreateWindowEx
