// The TLS and international-name libraries, loaded at their first use rather
// than with the module: loading OpenSSL (and libidn2) costs the import a few
// milliseconds that a program that never goes on the network need not pay.
// Every function of theirs that the data layer calls is defined in
// tls_library.cpp as a forwarder to the library's own, found by dlsym.
#pragma once

#include <string>

namespace tavelo::data {

// Loads OpenSSL's libssl and libcrypto and finds every function the network
// code calls (once; later calls answer at once). False with the reason, such
// as "TLS library unavailable: libssl.so.3: cannot open shared object file:
// No such file or directory", when a library or a function is missing.
bool tls_library_ready(std::string& why);

// Loads libidn2 the same way; false when it is missing (international host
// names are then refused, as in a build without it).
bool idn_library_ready();

}  // namespace tavelo::data
