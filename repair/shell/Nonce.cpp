/*
 * Spells 16 random bytes as hex, high half of each first; RunFolder's name check accepts only this
 * length and lower case.
 */
#include "Nonce.h"

#include <windows.h>
#include <bcrypt.h>

std::wstring MakeNonce() {
    unsigned char random[16];
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random, sizeof(random),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return {};
    }
    static const wchar_t kHexDigits[] = L"0123456789abcdef";
    std::wstring nonce;
    for (unsigned char byte : random) {
        nonce += kHexDigits[byte >> 4];
        nonce += kHexDigits[byte & 0x0F];
    }
    return nonce;
}
