// Decryption of a stored password (both stored forms, every key type) with fixed test settings.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "common/failure.h"
#include "crypto/cipher_settings.h"
#include "service/decrypt_password.h"

namespace {

std::string Hex(const std::string& bytes) {
    return gtquery::HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Built on the first call and kept for later inputs. The base keys and both masks equal those in
// make_seeds.cpp, which encrypts the seed passwords with them; change one place alone and the
// seeds no longer decrypt.
const gtquery::CipherSettings& Settings() {
    static const gtquery::CipherSettings settings = [] {
        gtquery::CipherSettings s;
        s.source = "fuzz/gtquery.ini";
        s.baseKeys = {Hex("Base key one 01"), Hex("Base-key-two-02"), Hex("base_key_3_0003"), Hex("K4:printable~ok")};
        s.keyInputMask = "5A17C3E0019F2B44D86E70A1B2C3D4E5";
        s.keyOutputMask = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
        return s;
    }();
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    FuzzedDataProvider in(data, size);
    // Integers come from the end of the input, texts from the front: a last byte of 4 gives -1 + 4
    // = 3. The range passes the seeded types 0 to 4 on both sides.
    const int32_t keyType = in.ConsumeIntegralInRange<int32_t>(-1, 6);
    // A backslash before anything but another backslash ends the key text, and what follows is the
    // stored text.
    const std::string keyText = in.ConsumeRandomLengthString(40);
    const std::string stored = in.ConsumeRemainingBytesAsString();
    try {
        (void)gtquery::DecryptPassword(keyType, keyText, stored, 1, Settings());
    } catch (const gtquery::Failure&) {
    }
    // Without decryption the stored text comes back unchanged.
    if (gtquery::DecryptPassword(keyType, keyText, stored, 0, Settings()) != stored) __builtin_trap();
    return 0;
}
