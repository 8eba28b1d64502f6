/*
 * Encrypts cloud tokens for storage and decrypts them again. The constructor derives the key once;
 * seal and open then only read it, each with a cipher context of its own. Both depend on the same
 * layout of nonce, ciphertext and tag, so a change to one must be matched in the other and needs a
 * new prefix to keep stored values readable. OpenSSL failures throw through fail(), except that a
 * failed decryption in open gives nullopt.
 */
#include "auth/token_box.hpp"

#include "util/base64.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace corvila::auth {

namespace {

constexpr std::string_view PREFIX = "v1:";
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

// One overload for each OpenSSL type, so the contexts are freed even when fail() throws halfway.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* k) const { EVP_KDF_CTX_free(k); }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("token encryption: ") + what); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> new_cipher() {
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) fail("no cipher context");
    return ctx;
}

} // namespace

TokenBox::TokenBox(std::string_view signing_secret) {
    std::unique_ptr<EVP_KDF, CipherDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) fail("no HKDF");
    std::unique_ptr<EVP_KDF_CTX, CipherDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) fail("no HKDF context");
    std::string digest = "SHA256";
    // The parameters hold plain pointers to non-const data, hence these local copies, which must
    // live until EVP_KDF_derive returns. Another `info` text would give another key, and values
    // sealed before would no longer open.
    std::string secret(signing_secret);
    std::string info = "cloud-session-token";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), key_.data(), key_.size(), params) != 1) fail("key derivation failed");
}

// Unlike a plain memset, OPENSSL_cleanse is not optimised away when the memory is about to be
// released.
TokenBox::~TokenBox() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string TokenBox::seal(std::string_view token) const {
    // One buffer for all three parts: a 100-byte token gives 128 bytes, with the nonce at 0-11,
    // the ciphertext at 12-111 and the tag at 112-127.
    std::string out(NONCE_BYTES + token.size() + TAG_BYTES, '\0');
    unsigned char* nonce = bytes(out);
    if (RAND_bytes(nonce, NONCE_BYTES) != 1) fail("no random nonce");
    auto ctx = new_cipher();
    int n = 0;
    // GCM ciphertext is as long as its input, so the tag's place follows from token.size(). The
    // tag can be fetched only after the Final call.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nonce + NONCE_BYTES, &n, bytes(token), static_cast<int>(token.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), nonce + NONCE_BYTES + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, nonce + NONCE_BYTES + token.size()) != 1)
        fail("encryption failed");
    return std::string(PREFIX) + util::base64_encode(out, util::Base64::url);
}

std::optional<std::string> TokenBox::open(std::string_view stored) const {
    if (!stored.starts_with(PREFIX)) return std::string(stored);
    auto sealed = util::base64_decode(stored.substr(PREFIX.size()), util::Base64::url);
    // Fewer than 28 bytes cannot hold nonce and tag, and the subtraction below would wrap around.
    // Exactly 28 is a sealed empty token.
    if (!sealed || sealed->size() < NONCE_BYTES + TAG_BYTES) return std::nullopt;
    const std::size_t length = sealed->size() - NONCE_BYTES - TAG_BYTES;
    unsigned char* nonce = bytes(*sealed);
    unsigned char* tag = nonce + NONCE_BYTES + length;
    std::string token(length, '\0');
    auto ctx = new_cipher();
    int n = 0;
    // Update already writes plain text, but only Final compares the tag, so `token` must not be
    // used before Final succeeds. A wrong key or a changed byte ends here as nullopt.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(token), &n, nonce + NONCE_BYTES, static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(token) + n, &n) != 1)
        return std::nullopt;
    return token;
}

} // namespace corvila::auth
