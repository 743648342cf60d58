// Stored-password decryption: both forms, the keys, the per-user switch, every failure text and the
// span of DecryptLock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "common/gbk_text.h"
#include "platform/child_process.h"
#include "platform/os/os.h"
#include "cipher_test_support.h"
#if GTQ_HAVE_OPENSSL
#include "openssl_reference.h"
#endif
#include "crypto/des.h"
#include "crypto/cipher_settings.h"
#include "crypto/stored_password.h"
#include "service/decrypt_password.h"
#include "service_test_support.h"

namespace gtquery {
namespace {

using test::FailureOf;

std::string HexOf(const std::string& bytes) {
    return HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

CipherSettings TestSettings() {
    CipherSettings s;
    s.source = "/test/gtquery.ini";
    s.baseKeys = {HexOf("Base key one 01"), HexOf("Base-key-two-02"), HexOf("base_key_3_0003"),
                  HexOf("K4:printable~ok")};
    s.keyInputMask = "5A17C3E0019F2B44D86E70A1B2C3D4E5";
    s.keyOutputMask = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
    return s;
}

constexpr const char kKeyTypeError[] = "密钥类型错误";
constexpr const char kKeyTooLong[] = "初始密钥长度不能大于15";
constexpr const char kLengthError[] = "[kxDecryptEx]密码的长度越界!";
constexpr const char kKeyOrLengthError[] = "[kxDecryptEx]密钥或密码的长度越界!";

class DecryptPasswordTest : public ::testing::Test {
protected:
    test::TempHome folder_{"gtq_service"};
    test::UserSettings user_{folder_};
    CipherSettings settings_ = TestSettings();
};

TEST_F(DecryptPasswordTest, MakeCipherKeyFollowsTheMasks) {
    const auto base = CipherBaseKey(settings_, 4);
    const auto in = CipherKeyInputMask(settings_);
    const auto out = CipherKeyOutputMask(settings_);
    const std::string key = MakeCipherKey(4, "abc", settings_);
    ASSERT_EQ(key.size(), 15u);
    for (size_t i = 0; i < 15; ++i) {
        const uint8_t w = static_cast<uint8_t>(key[i]) ^ out[i];
        if (i < 3)
            EXPECT_EQ(w, static_cast<uint8_t>("abc"[i]) ^ in[i]) << i;
        else
            EXPECT_EQ(w, base[i]) << i;
    }
    // An empty key text leaves the base key whole: the key differs per key type.
    EXPECT_NE(MakeCipherKey(1, "", settings_), MakeCipherKey(4, "", settings_));
    EXPECT_EQ(FailureOf([&] { MakeCipherKey(0, "", settings_); }), kKeyTypeError);
    EXPECT_EQ(FailureOf([&] { MakeCipherKey(5, "", settings_); }), kKeyTypeError);
    EXPECT_EQ(FailureOf([&] { MakeCipherKey(4, std::string(16, 'k'), settings_); }), kKeyTooLong);
    EXPECT_NO_THROW(MakeCipherKey(4, std::string(15, 'k'), settings_));
}

TEST_F(DecryptPasswordTest, RoundTripsOfBothForms) {
    const std::vector<std::string> clears = {
        "", "1", "123456", "pass word!", std::string(15, 'x'), std::string(16, 'y')};
    for (int32_t keyType : {0, 1, 2, 3, 4}) {
        const std::string keyText = keyType == 0 ? "own key text" : (keyType == 2 ? "" : "k2");
        for (const std::string& clear : clears) {
            const std::string des = EncryptStoredPassword(StoredPasswordForm::Des, keyType, keyText, clear, settings_);
            ASSERT_EQ(des.size(), 32u);
            EXPECT_EQ(DecryptPassword(keyType, keyText, des, 1, settings_), clear) << keyType << " " << clear;
            const std::string sm4 = EncryptStoredPassword(StoredPasswordForm::Sm4, keyType, keyText, clear, settings_);
            ASSERT_EQ(sm4.size(), 64u);
            EXPECT_EQ(DecryptPassword(keyType, keyText, sm4, 1, settings_), clear) << keyType << " " << clear;
        }
    }
    // SM4 carries up to 32 bytes; a full block of either form comes back whole.
    const std::string full(32, 'z');
    EXPECT_EQ(
        DecryptPassword(4, "", EncryptStoredPassword(StoredPasswordForm::Sm4, 4, "", full, settings_), 1, settings_),
        full);
    EXPECT_THROW(EncryptStoredPassword(StoredPasswordForm::Sm4, 4, "", std::string(33, 'z'), settings_), Failure);
    EXPECT_THROW(EncryptStoredPassword(StoredPasswordForm::Des, 4, "", std::string(17, 'z'), settings_), Failure);
    // A cipher key counts up to its first zero byte on both paths.
    const std::string cut("ab\0zz", 5);
    EXPECT_EQ(DecryptPassword(0, cut, kxEncryptEx("pw", 0, "ab", settings_), 1, settings_), "pw");
    EXPECT_EQ(DecryptPassword(0, cut, EncryptSM4("ab", "pw"), 1, settings_), "pw");
    EXPECT_NE(DecryptPassword(0, "ab", kxEncryptEx("pw", 0, "abc", settings_), 1, settings_), "pw");
    // Lower-case digits read the same on both paths.
    const std::string des = EncryptStoredPassword(StoredPasswordForm::Des, 4, "", "abc", settings_);
    EXPECT_EQ(DecryptPassword(4, "", LowerAscii(des), 1, settings_), "abc");
}

#if GTQ_HAVE_OPENSSL
// The stored forms checked with OpenSSL as the independent engine.
TEST_F(DecryptPasswordTest, StoredFormsMatchOpenSsl) {
    const std::string cipherKey = MakeCipherKey(4, "", settings_);
    const std::string clear = "s3cret";

    // SM4: the cipher key zero-filled (here up to its first zero byte) as the 16-byte key, ECB.
    const std::string sm4 = EncryptSM4(cipherKey, clear);
    std::vector<uint8_t> key16(16, 0);
    for (size_t i = 0; i < cipherKey.size() && cipherKey[i] != '\0'; ++i) key16[i] = static_cast<uint8_t>(cipherKey[i]);
    const auto plain = test::OpenSslSm4Ecb(false, key16.data(), test::FromHex(sm4));
    ASSERT_EQ(plain.size(), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data())), clear);

    // DES-based: K from the key text, then the decrypting two-key transform.
    std::array<uint8_t, 16> k = des::kInitialKey;
    const std::string keyText = cipherKey.substr(0, cipherKey.find('\0'));
    for (size_t i = 0; i < keyText.size(); ++i) k[i] ^= static_cast<uint8_t>(keyText[i]) & 0x7F;
    auto compose = [](const uint8_t* key, bool encrypt, uint8_t* data) {
        auto both = [&](const uint8_t* kk, bool enc) {
            test::OpenSslDes(kk, enc, data);
            test::OpenSslDes(kk, enc, data + 8);
        };
        auto exchange = [&] {
            for (int i = 0; i < 4; ++i) std::swap(data[4 + i], data[8 + i]);
        };
        both(key, encrypt);
        exchange();
        both(key + 8, !encrypt);
        exchange();
        both(key, encrypt);
    };
    compose(des::kInitialKey.data(), true, k.data());
    auto block = test::FromHex(kxEncryptEx(clear, 4, "", settings_));
    compose(k.data(), false, block.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), clear.size()), clear);
    EXPECT_EQ(block[clear.size()], 0);
}
#endif

TEST_F(DecryptPasswordTest, FailureMessages) {
    const std::string des = kxEncryptEx("pw", 4, "", settings_);
    const std::string sm4 = EncryptSM4(MakeCipherKey(4, "", settings_), "pw");
    struct Case {
        int32_t keyType;
        std::string keyText;
        std::string stored;
        std::string message;
    };
    const std::vector<Case> cases = {
        {5, "", des, kKeyTypeError},
        {-1, "", des, kKeyTypeError},
        {5, "", sm4, kKeyTypeError},
        {4, std::string(16, 'k'), des, kKeyTooLong},
        {1, std::string(16, 'k'), sm4, kKeyTooLong},
        {4, "", std::string(17, 'A'), kLengthError},
        {5, "", std::string(31, 'A'), kLengthError},  // the length is checked before the key
        {4, "", "A", kKeyOrLengthError},
        {4, "", std::string(16, 'A'), kKeyOrLengthError},
        {4, "", std::string(33, 'A'), kKeyOrLengthError},
        {4, "", std::string(63, 'A'), kKeyOrLengthError},
        {4, "", std::string(65, 'A'), kKeyOrLengthError},
        {0, std::string(16, 'k'), des, kKeyOrLengthError},
        {4, "", " " + des.substr(1), "[kxDecryptEx]密码不是十六进制数字!"},
        {4, "", "G" + sm4.substr(1), "[DecryptSM4]密码不是十六进制数字!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureOf([&] { DecryptPassword(c.keyType, c.keyText, c.stored, 1, settings_); }), c.message)
            << c.keyType << " '" << c.stored << "'";
    // Blanks and control characters only: empty, whatever the key type.
    EXPECT_EQ(DecryptPassword(5, "", "   \t ", 1, settings_), "");
    EXPECT_EQ(DecryptPassword(4, "", std::string(20, ' '), 1, settings_), "");
    // Key type 0 takes any key text on the SM4 path (its first 16 bytes).
    EXPECT_NO_THROW(DecryptPassword(0, std::string(40, 'k'), sm4, 1, settings_));
}

TEST_F(DecryptPasswordTest, MissingOrMalformedSettingsAreNamedNeverGuessed) {
    const std::string des = kxEncryptEx("pw", 4, "", settings_);
    auto failure = [&](const CipherSettings& s) { return FailureOf([&] { DecryptPassword(4, "", des, 1, s); }); };

    CipherSettings s = settings_;
    s.baseKeys[3].reset();
    std::string m = failure(s);
    EXPECT_NE(m.find("[Cipher]BaseKey4"), std::string::npos) << m;
    EXPECT_NE(m.find("/test/gtquery.ini"), std::string::npos) << m;

    struct Bad {
        std::string what;
        std::function<void(CipherSettings&)> spoil;
    };
    const std::vector<Bad> bad = {
        {"BaseKey4", [](CipherSettings& c) { c.baseKeys[3] = "414243"; }},
        {"BaseKey4", [](CipherSettings& c) { c.baseKeys[3] = std::string(30, 'G'); }},
        {"BaseKey4", [](CipherSettings& c) { c.baseKeys[3] = "01" + c.baseKeys[3]->substr(2); }},  // not printable
        {"KeyOutputMask", [](CipherSettings& c) { c.keyOutputMask.reset(); }},
        {"KeyOutputMask", [](CipherSettings& c) { c.keyOutputMask = c.keyOutputMask->substr(2); }},
        {"KeyInputMask", [](CipherSettings& c) { c.keyInputMask = "zz"; }},
    };
    for (const Bad& b : bad) {
        CipherSettings c = settings_;
        b.spoil(c);
        m = FailureOf([&] { DecryptPassword(4, "k", des, 1, c); });
        EXPECT_NE(m.find("[Cipher]" + b.what), std::string::npos) << m;
        EXPECT_NE(m.find("/test/gtquery.ini"), std::string::npos) << m;
    }
    // The counter's call (key type 4, no key text) checks the input mask as well: 31 digits fail.
    CipherSettings odd = settings_;
    odd.keyInputMask = odd.keyInputMask->substr(1);
    m = FailureOf([&] { DecryptPassword(4, "", des, 1, odd); });
    EXPECT_NE(m.find("[Cipher]KeyInputMask"), std::string::npos) << m;
    // Only the settings a key needs are looked at: key type 0 needs none.
    CipherSettings none;
    none.source = "x";
    EXPECT_EQ(DecryptPassword(0, "own", kxEncryptEx("pw", 0, "own", none), 1, none), "pw");
}

TEST_F(DecryptPasswordTest, PerUserSwitchAndModes) {
    const std::string des = kxEncryptEx("pw", 4, "", settings_);
    const std::string malformed = "not a stored password";
    struct Case {
        std::optional<std::string> switchValue;
        uint8_t mode;
        bool decrypts;
    };
    const Case cases[] = {
        {std::nullopt, 1, true}, {std::nullopt, 2, true}, {std::nullopt, 0, false}, {std::nullopt, 3, false},
        {"Yes", 1, true},        {"Yes", 2, false},       {"Yes", 0, false},        {"yes", 2, true},
        {"No", 2, true},         {"", 2, true},
    };
    for (const Case& c : cases) {
        if (c.switchValue)
            user_.SetDisableEncrypt(*c.switchValue);
        else
            user_.Remove();
        EXPECT_EQ(IsEncryptionEnabled(), !(c.switchValue && *c.switchValue == "Yes"));
        const std::string label = c.switchValue.value_or("(missing)") + " mode " + std::to_string(c.mode);
        EXPECT_EQ(DecryptPassword(4, "", des, c.mode, settings_), c.decrypts ? "pw" : des) << label;
        if (c.decrypts) {
            EXPECT_THROW(DecryptPassword(4, "", malformed, c.mode, settings_), Failure) << label;
        } else {
            // Without decryption nothing is checked: malformed text and bad key types come back unchanged.
            EXPECT_EQ(DecryptPassword(4, "", malformed, c.mode, settings_), malformed) << label;
            EXPECT_EQ(DecryptPassword(5, "", des, c.mode, settings_), des) << label;
        }
    }
}

#ifdef _WIN32
// A per-user value of another type than text (here a number) is the registry's failure, not a value;
// DecryptPassword reads its switch that way and passes the failure on. A key of its own: the current
// user's registry is shared by the tests that run at the same time.
TEST_F(DecryptPasswordTest, AUserSettingThatIsNotTextFailsWithTheRegistrysError) {
    const std::string section = "GtqTypeTest" + std::to_string(os::CurrentProcessId());
    const std::string reg = os::GetEnv("SystemRoot").value_or("C:\\windows") + "\\system32\\reg.exe";
    const std::string key = "HKCU\\Software\\Trade\\" + section;
    std::string out;
    ASSERT_EQ(
        os::RunProcess({reg, "add", key, "/v", "DisableEncrypt", "/t", "REG_DWORD", "/d", "1", "/f"}, &out, 60000), 0)
        << out;
    const std::string m = FailureOf([&] { os::ReadUserSetting(section, "DisableEncrypt"); });
    ASSERT_EQ(os::RunProcess({reg, "add", key, "/v", "DisableEncrypt", "/t", "REG_SZ", "/d", "Yes", "/f"}, &out, 60000),
              0)
        << out;
    const std::optional<std::string> text = os::ReadUserSetting(section, "DisableEncrypt");
    os::RunProcess({reg, "delete", key, "/f"}, &out, 60000);
    EXPECT_EQ(m, "Invalid data type for 'DisableEncrypt'");
    EXPECT_EQ(text, std::optional<std::string>("Yes"));
}
#endif

TEST_F(DecryptPasswordTest, SettingsComeFromTheTaskSettingsFile) {
    testing::TestApplication host(folder_.Path("host"));
    testing::AdoptedApplication adopted(host);
    user_.Remove();
    const std::string des = kxEncryptEx("pw", 4, "", settings_);
    // No file yet: the failure names the file that was looked at.
    std::string m = FailureOf([&] { DecryptPassword(4, "", des, 2); });
    EXPECT_NE(m.find(folder_.Path("gtquery.ini")), std::string::npos) << m;
    EXPECT_NE(m.find("BaseKey4"), std::string::npos) << m;

    std::string ini = "[Cipher]\n";
    for (int i = 0; i < 4; ++i) ini += std::string(kCipherBaseKeyNames[i]) + "=" + *settings_.baseKeys[i] + "\n";
    ini += "KeyInputMask=" + *settings_.keyInputMask + "\nKeyOutputMask=" + *settings_.keyOutputMask + "\n";
    folder_.Write("gtquery.ini", ini);
#ifndef _WIN32
    // A secrets file others can read is refused, naming the file and the mode to set.
    std::filesystem::permissions(folder_.Path("gtquery.ini"), std::filesystem::perms(0644));
    m = FailureOf([&] { DecryptPassword(4, "", des, 2); });
    EXPECT_NE(m.find(folder_.Path("gtquery.ini")), std::string::npos) << m;
    EXPECT_NE(m.find("chmod 600"), std::string::npos) << m;
#endif
    std::filesystem::permissions(folder_.Path("gtquery.ini"), std::filesystem::perms(0600));
    EXPECT_EQ(DecryptPassword(4, "", des, 2), "pw");
    const CipherSettings loaded = LoadCipherSettings(folder_.Path("gtquery.ini"));
    EXPECT_EQ(loaded.baseKeys, settings_.baseKeys);
    EXPECT_EQ(loaded.keyOutputMask, settings_.keyOutputMask);
}

// DecryptLock spans the 32-digit check and the transform only: key making, the blank and length
// checks and the SM4 path run without it.
TEST_F(DecryptPasswordTest, DecryptLockSpan) {
    const std::string des = kxEncryptEx("pw", 4, "", settings_);
    const std::string sm4 = EncryptSM4(MakeCipherKey(4, "", settings_), "pw");
    std::unique_lock<std::mutex> held(DecryptLock());
    auto run = [&](int32_t keyType, std::string stored) {
        return std::async(std::launch::async, [this, keyType, stored] {
            return FailureOf([&] { DecryptPassword(keyType, "", stored, 1, settings_); });
        });
    };
    const auto deadline = std::chrono::seconds(30);
    auto sm4Call = run(4, sm4);
    auto blank = run(4, "   ");
    auto length = run(4, std::string(20, 'A'));
    auto badKey = run(7, des);
    ASSERT_EQ(sm4Call.wait_for(deadline), std::future_status::ready);
    ASSERT_EQ(blank.wait_for(deadline), std::future_status::ready);
    ASSERT_EQ(length.wait_for(deadline), std::future_status::ready);
    ASSERT_EQ(badKey.wait_for(deadline), std::future_status::ready);
    EXPECT_EQ(sm4Call.get(), "(no failure)");
    EXPECT_EQ(length.get(), kLengthError);
    EXPECT_EQ(badKey.get(), kKeyTypeError);

    auto desCall = run(4, des);
    auto shortCall = run(4, "ABCD");  // the 32-digit check itself is under the lock
    EXPECT_EQ(desCall.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    held.unlock();
    ASSERT_EQ(desCall.wait_for(deadline), std::future_status::ready);
    ASSERT_EQ(shortCall.wait_for(deadline), std::future_status::ready);
    EXPECT_EQ(desCall.get(), "(no failure)");
    EXPECT_EQ(shortCall.get(), kKeyOrLengthError);
    // The lock is free again after a failure.
    EXPECT_TRUE(DecryptLock().try_lock());
    DecryptLock().unlock();
}

}  // namespace
}  // namespace gtquery
