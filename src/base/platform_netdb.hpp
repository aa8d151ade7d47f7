#pragma once
// getaddrinfo, gai_strerror and the EAI_ codes: <netdb.h> on Linux, Winsock's headers on Windows.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif
